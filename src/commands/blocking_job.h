#pragma once
// Work of a task command that blocks for long (network requests, deleting many captures, the
// shortcut recorder) runs on the task runtime's blocking pool; the task waits for it. A job
// that throws or that the runtime dropped unrun at shut-down is answered as AppError "unknown"
// with the runtime's text ("task {} panicked with message {}", "task {} panicked",
// "task {} was cancelled").

#include <optional>
#include <type_traits>
#include <utility>

#include "commands/answer.h"
#include "commands/arguments.h"
#include "errors/app_error.h"
#include "handle/app.h"
#include "system/tasks.h"

namespace kestrova {

// Runs `job` (returning Result<T, AppError>) on the blocking pool and waits for it.
template <typename Job>
auto run_blocking_job(TaskRuntime& runtime, Job&& job) {
    using Outcome = std::invoke_result_t<std::decay_t<Job>&>;
    static_assert(
        IsResult<Outcome>::value && std::is_same_v<typename IsResult<Outcome>::Error, AppError>,
        "a blocking job returns Result<T, AppError>");
    auto ended = runtime.spawn_blocking(std::forward<Job>(job)).wait();
    if (!ended) {
        return Outcome(unexpected(app_error_unknown(job_failure_text(ended.error()))));
    }
    return std::move(*ended);
}

template <typename Job>
auto run_blocking_job(App& app, Job&& job) {
    return run_blocking_job(*app.tasks, std::forward<Job>(job));
}

// The same for a job that answers a value or none and never fails (the shortcut recorder):
// a job that did not end normally answers none.
template <typename Job>
auto run_blocking_job_or_none(TaskRuntime& runtime, Job&& job) {
    using Outcome = std::invoke_result_t<std::decay_t<Job>&>;
    static_assert(IsOptional<Outcome>::value, "the job returns std::optional<T>");
    auto ended = runtime.spawn_blocking(std::forward<Job>(job)).wait();
    return ended ? std::move(*ended) : Outcome{};
}

}  // namespace kestrova
