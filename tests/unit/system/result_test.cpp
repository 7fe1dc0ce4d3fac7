/*
 * Checks how results that hold either a value or an error are chained: going on from a value,
 * mapping it, recovering from an error, and returning early from a function. Small functions with
 * counters show not only the outcome but also whether a step ran at all. The same operations are
 * covered for results without a value, whose steps take no argument.
 */
#include "system/result.h"

#include <memory>
#include <string>

#include <gtest/gtest.h>

namespace kestrova {
namespace {

using Number = Result<int, std::string>;
using Done = Result<void, std::string>;

Number half(int value) {
    if (value % 2 != 0) {
        return unexpected(std::to_string(value) + " is odd");
    }
    return value / 2;
}

TEST(ResultChain, AndThenRunsOnlyOnAValueAndPassesEitherOutcomeOn) {
    struct Case {
        Number start;
        Number expected;
    };
    // 8 is halved to 4 and then to 2. 6 becomes 3, and the second step refuses that. The third
    // case starts as an error, which has to pass both steps unchanged.
    for (const Case& c :
         {Case{8, 2}, Case{6, unexpected(std::string("3 is odd"))},
          Case{unexpected(std::string("no number")), unexpected(std::string("no number"))}}) {
        const Number chained = c.start.and_then(half).and_then(half);
        ASSERT_EQ(chained.has_value(), c.expected.has_value());
        if (chained) {
            EXPECT_EQ(*chained, *c.expected);
        } else {
            EXPECT_EQ(chained.error(), c.expected.error());
        }
    }

    // A moved Result hands its value over; the next step may change the value type.
    Result<std::unique_ptr<int>, std::string> owned = std::make_unique<int>(7);
    // A unique_ptr cannot be copied, so this compiles only if and_then on a moved result hands its
    // value on by moving it.
    const Result<std::string, std::string> text =
        std::move(owned).and_then([](std::unique_ptr<int> p) -> Result<std::string, std::string> {
            return std::to_string(*p);
        });
    EXPECT_EQ(*text, "7");
}

TEST(ResultChain, TransformMapsTheValueAndLeavesAnErrorAlone) {
    int calls = 0;
    const auto length = [&calls](const std::string& s) {
        ++calls;
        return s.size();
    };
    const Result<std::string, int> word = std::string("four");
    const Result<size_t, int> mapped = word.transform(length);
    EXPECT_EQ(*mapped, 4u);

    const Result<std::string, int> failed = unexpected(404);
    const Result<size_t, int> not_mapped = failed.transform(length);
    EXPECT_EQ(not_mapped.error(), 404);
    // Still one call: the failed result must not have run the function.
    EXPECT_EQ(calls, 1);

    // A function that returns nothing gives a Result<void, E>.
    std::string seen;
    const Result<void, int> used = word.transform([&seen](const std::string& s) { seen = s; });
    EXPECT_TRUE(used.has_value());
    EXPECT_EQ(seen, "four");
}

TEST(ResultChain, OrElseRecoversOrReplacesOnlyAnError) {
    // May turn an error into a value or into another error, here of a different type: "missing"
    // becomes the value 0, and any other text becomes its length, so "broken" gives 6.
    const auto recover = [](const std::string& error) -> Result<int, int> {
        if (error == "missing") {
            return 0;
        }
        return unexpected(static_cast<int>(error.size()));
    };
    EXPECT_EQ(*Number(5).or_else(recover), 5);
    EXPECT_EQ(*Number(unexpected(std::string("missing"))).or_else(recover), 0);
    EXPECT_EQ(Number(unexpected(std::string("broken"))).or_else(recover).error(), 6);
}

TEST(ResultChain, AVoidResultChainsWithFunctionsOfNoArgument) {
    int steps = 0;
    const auto step = [&steps]() -> Done {
        ++steps;
        return {};
    };
    const Done ok;
    const Done failed = unexpected(std::string("refused"));

    EXPECT_TRUE(ok.and_then(step).has_value());
    EXPECT_EQ(failed.and_then(step).error(), "refused");
    // Only the successful result ran the step.
    EXPECT_EQ(steps, 1);

    EXPECT_EQ(*ok.transform([] { return 3; }), 3);
    // Done(failed) makes a temporary copy, so this chains from an expiring result, while the calls
    // above chain from a named constant.
    EXPECT_EQ(Done(failed).transform([] { return 3; }).error(), "refused");

    const auto retry = [](const std::string& error) -> Result<void, size_t> {
        return unexpected(error.size());
    };
    EXPECT_TRUE(ok.or_else(retry).has_value());
    EXPECT_EQ(Done(failed).or_else(retry).error(), 7u);
}

// Counts how often next is evaluated, which shows whether RETURN_IF_ERROR evaluates its argument
// more than once.
struct Calls {
    int evaluated = 0;
    Number next(Number outcome) {
        ++evaluated;
        return outcome;
    }
};

// An error type the text converts into.
struct Failure {
    // Left implicit on purpose of the conversion: RETURN_IF_ERROR has to turn a plain string error
    // into the function's own error type.
    Failure(std::string text) : text(std::move(text)) {}
    std::string text;
};

// Puts the macro to use with a named result and with a temporary that has no value, in a function
// whose error type differs from both. 10 is halved to 5 and doubled to 10 again, while 3 leaves at
// the first check.
Result<int, Failure> doubled_half(int value, Calls& calls) {
    auto halved = calls.next(half(value));
    RETURN_IF_ERROR(halved);
    RETURN_IF_ERROR(Result<void, std::string>());
    return *halved * 2;
}

// The whole chain is the macro's argument, so next runs once for each evaluation of that argument.
Done checked(Done outcome, Calls& calls) {
    RETURN_IF_ERROR(calls.next(7).and_then([&outcome](int) { return outcome; }));
    return {};
}

TEST(ResultChain, ReturnIfErrorEndsTheFunctionWithTheErrorAndOtherwiseGoesOn) {
    Calls calls;
    EXPECT_EQ(*doubled_half(10, calls), 10);
    EXPECT_EQ(doubled_half(3, calls).error().text, "3 is odd");
    EXPECT_EQ(calls.evaluated, 2);

    EXPECT_TRUE(checked({}, calls).has_value());
    EXPECT_EQ(checked(unexpected(std::string("late")), calls).error(), "late");
    // Two more calls bring the count from 2 to 4. Evaluating the argument twice would give 6.
    EXPECT_EQ(calls.evaluated, 4);
}

}  // namespace
}  // namespace kestrova
