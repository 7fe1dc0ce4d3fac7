#pragma once
// A small service on the session bus for tests: owns a well-known name on a connection and a
// thread of its own and answers one interface at one object path through the given handlers.
// Its connection also serves sync calls to other peers, made from any thread but the one that
// runs the GTK main loop when the peer is this very process.

#include <functional>
#include <string>
#include <thread>

typedef struct _GDBusConnection GDBusConnection;
typedef struct _GMainContext GMainContext;
typedef struct _GMainLoop GMainLoop;
typedef struct _GVariant GVariant;

namespace kestrova::test {

struct BusCall {
    std::string sender;
    std::string method;
    GVariant* parameters;  // borrowed for the handler's duration
};

class BusStandIn {
  public:
    // Returns a floating reply tuple (or null for an empty reply).
    using MethodHandler = std::function<GVariant*(const BusCall&)>;
    // Returns a floating value, or null for an unknown property.
    using PropertyHandler = std::function<GVariant*(const std::string& property)>;

    BusStandIn(std::string name, std::string object_path, std::string interface_xml,
               MethodHandler on_call, PropertyHandler on_property = nullptr);
    ~BusStandIn();

    // True once the name is owned.
    bool ready() const { return ready_; }
    GDBusConnection* connection() const { return bus_; }

    // Calls a method of another peer and waits for its reply (a new reference, or null on
    // failure with the reason in `error`).
    GVariant* call(const std::string& peer, const std::string& path, const std::string& interface,
                   const std::string& method, GVariant* parameters, std::string* error = nullptr);

  private:
    void serve();
    friend struct BusStandInAccess;

    std::string name_;
    std::string object_path_;
    std::string interface_xml_;
    MethodHandler on_call_;
    PropertyHandler on_property_;
    bool ready_ = false;
    GDBusConnection* bus_ = nullptr;
    GMainContext* context_ = nullptr;
    GMainLoop* loop_ = nullptr;
    std::thread thread_;
};

}  // namespace kestrova::test
