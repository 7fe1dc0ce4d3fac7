#pragma once
// A stand-in for the desktop's file manager on the session bus: owns the name
// org.freedesktop.FileManager1 on its own connection and thread and records every ShowItems
// request it receives.

#include <condition_variable>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

typedef struct _GMainContext GMainContext;
typedef struct _GMainLoop GMainLoop;

namespace kestrova::test {

struct ShowItemsRequest {
    std::vector<std::string> uris;
    std::string startup_id;
};

class FileManagerStandIn {
  public:
    FileManagerStandIn();  // returns once the name is owned (or owning it failed)
    ~FileManagerStandIn();

    bool ready() const { return ready_; }
    std::vector<ShowItemsRequest> requests() const;

    void record(ShowItemsRequest request);

  private:
    void serve();

    mutable std::mutex mutex_;
    std::condition_variable started_;
    bool finished_starting_ = false;
    bool ready_ = false;
    std::vector<ShowItemsRequest> requests_;
    GMainContext* context_ = nullptr;
    GMainLoop* loop_ = nullptr;
    std::thread thread_;
};

}  // namespace kestrova::test
