#pragma once
// Which sanitizer this build runs under, for the few tests that cannot run under one: the
// address and thread sanitizers reserve memory of their own and abort where a lower memory
// limit bites, and the thread sanitizer cannot start threads in a child forked from a process
// that runs several. GCC names a sanitizer with a macro, clang with a feature.

#if defined(__has_feature)
#define KESTROVA_TEST_HAS_FEATURE(feature) __has_feature(feature)
#else
#define KESTROVA_TEST_HAS_FEATURE(feature) 0
#endif

namespace kestrova::test {

#if defined(__SANITIZE_THREAD__) || KESTROVA_TEST_HAS_FEATURE(thread_sanitizer)
inline constexpr bool kUnderThreadSanitizer = true;
#else
inline constexpr bool kUnderThreadSanitizer = false;
#endif

#if defined(__SANITIZE_ADDRESS__) || KESTROVA_TEST_HAS_FEATURE(address_sanitizer)
inline constexpr bool kUnderAddressSanitizer = true;
#else
inline constexpr bool kUnderAddressSanitizer = false;
#endif

inline constexpr bool kUnderSanitizer = kUnderAddressSanitizer || kUnderThreadSanitizer;

}  // namespace kestrova::test
