// A small HTTP server on the main loop that answers GET /metrics with the
// text a callback writes at that moment (Prometheus's format), and 404 to
// anything else.
#pragma once

#include <functional>
#include <string>

#include "platform/result.h"

typedef struct _SoupServer SoupServer;

namespace kw52 {

class MetricsServer {
public:
    explicit MetricsServer(std::function<std::string()> text);
    ~MetricsServer();
    MetricsServer(const MetricsServer&) = delete;
    MetricsServer& operator=(const MetricsServer&) = delete;

    Status Listen(const std::string& host, int port);

private:
    std::function<std::string()> text_;
    SoupServer* server_ = nullptr;
};

}  // namespace kw52
