/*
 * Runs a configuration-assembling function on a new pthread with a kConfigThreadStack-sized stack
 * and blocks until it ends. A Job on the caller's stack carries the function in and the result or
 * the caught exception out; run_job fills it, and the caller reads it only after pthread_join
 * returns.
 */
#include "config_thread.hpp"

#include <pthread.h>

#include <exception>
#include <optional>

namespace keldorix {
namespace {

struct Job {
    const std::function<HostConfig()>* assemble;
    std::optional<HostConfig> result;
    std::exception_ptr error;
};

void* run_job(void* arg) {
    auto* job = static_cast<Job*>(arg);
    try {
        // When run_job returns, exactly one of result and error is set, which is why the caller
        // may dereference result once error is empty.
        job->result = (*job->assemble)();
    } catch (...) {
        job->error = std::current_exception();
    }
    return nullptr;
}

}  // namespace

HostConfig assemble_on_config_thread(const std::function<HostConfig()>& assemble) {
    pthread_attr_t attr;
    if (pthread_attr_init(&attr) != 0) throw ThreadStartError("unable to create thread with 8MiB stack");
    Job job{&assemble, std::nullopt, nullptr};
    pthread_t thread;
    const bool started = pthread_attr_setstacksize(&attr, kConfigThreadStack) == 0 &&
                         pthread_create(&thread, &attr, run_job, &job) == 0;
    pthread_attr_destroy(&attr);
    if (!started) throw ThreadStartError("unable to create thread with 8MiB stack");
    pthread_join(thread, nullptr);
    if (job.error) std::rethrow_exception(job.error);
    return std::move(*job.result);
}

}  // namespace keldorix
