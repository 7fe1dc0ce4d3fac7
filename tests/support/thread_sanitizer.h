#pragma once
// Whether this build runs under ThreadSanitizer, which cannot start threads in a child forked
// from a process that runs several: a test that forks such a child skips under it.

namespace kestrova::test {

#if defined(__SANITIZE_THREAD__)
inline constexpr bool kUnderThreadSanitizer = true;
#elif defined(__has_feature)
#if __has_feature(thread_sanitizer)
inline constexpr bool kUnderThreadSanitizer = true;
#else
inline constexpr bool kUnderThreadSanitizer = false;
#endif
#else
inline constexpr bool kUnderThreadSanitizer = false;
#endif

}  // namespace kestrova::test
