/*
 * Each request becomes a line such as "url <address>" in a list kept under one mutex, and gets the
 * error scripted for its kind, if there is one.
 */
#include "fakes/fake_opener.h"

namespace kestrova::test {

ShellResult FakeOpener::open_path(const std::filesystem::path& path) {
    return record("open", path.string());
}

ShellResult FakeOpener::reveal_path(const std::filesystem::path& path) {
    return record("reveal", path.string());
}

ShellResult FakeOpener::open_url(const std::string& url) {
    return record("url", url);
}

std::vector<std::string> FakeOpener::calls() const {
    std::lock_guard lock(mutex_);
    return calls_;
}

void FakeOpener::fail(const std::string& kind, std::string error) {
    std::lock_guard lock(mutex_);
    failures_[kind] = std::move(error);
}

ShellResult FakeOpener::record(const std::string& kind, const std::string& target) {
    std::lock_guard lock(mutex_);
    // Listed before the failure lookup, so a request that fails still shows in calls().
    calls_.push_back(kind + " " + target);
    const auto failure = failures_.find(kind);
    if (failure != failures_.end()) {
        return unexpected(failure->second);
    }
    return {};
}

}  // namespace kestrova::test
