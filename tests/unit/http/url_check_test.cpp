/*
 * Runs transfer_url_allowed over a table of addresses: https passes for a remote host, plain http
 * for loopback hosts only.
 */
#include "http/url_check.h"

#include <gtest/gtest.h>

namespace kestrova {
namespace {

TEST(TransferUrl, OnlyHttpsOrLoopbackHttpIsAllowed) {
    struct Case {
        const char* url;
        bool allowed;
    };
    // The host has to be judged whole: 127.0.0.1.example.com begins like a loopback address but is
    // an ordinary DNS name.
    for (const Case& c : {
             Case{"https://storage.example/k?sig=1", true},
             Case{"http://127.0.0.1:9/k", true},
             Case{"http://127.3.4.5/k", true},
             Case{"http://[::1]:9/k", true},
             Case{"http://localhost:8080/k", true},
             Case{"http://127.0.0.1.example.com/k", false},
             Case{"http://storage.example/k", false},
             Case{"ftp://127.0.0.1/x", false},
             Case{"file:///etc/passwd", false},
             Case{"no url", false},
         }) {
        EXPECT_EQ(transfer_url_allowed(c.url), c.allowed) << c.url;
    }
}

}  // namespace
}  // namespace kestrova
