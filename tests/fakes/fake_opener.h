#pragma once
// An opener that records what it was asked to open or reveal and can be told to fail.

#include <filesystem>
#include <map>
#include <mutex>
#include <string>
#include <vector>

#include "platform/opener.h"

namespace kestrova::test {

class FakeOpener : public Opener {
  public:
    ShellResult open_path(const std::filesystem::path& path) override;
    ShellResult reveal_path(const std::filesystem::path& path) override;
    ShellResult open_url(const std::string& url) override;

    // Every call as "open <path>", "reveal <path>" or "url <address>", in order.
    std::vector<std::string> calls() const;
    // From now on, calls of this kind ("open", "reveal" or "url") fail with `error`.
    void fail(const std::string& kind, std::string error);

  private:
    ShellResult record(const std::string& kind, const std::string& target);

    mutable std::mutex mutex_;
    std::vector<std::string> calls_;
    std::map<std::string, std::string> failures_;
};

}  // namespace kestrova::test
