// The capture service's listening socket and its connections, taken here
// rather than by libsoup's own listener so the service decides what a
// client may hold: a listen backlog large enough for bursts of connects,
// at most `maxConnections` open at once (more are answered 503 and
// closed), and a request that has not arrived whole within
// `requestSeconds` answered 408 and closed (a client that sends a byte now
// and then holds nothing for long). Each connection it keeps is handed to
// the SoupServer.
#pragma once

#include <map>
#include <set>
#include <string>

#include "platform/result.h"

typedef struct _SoupServer SoupServer;
typedef struct _SoupServerMessage SoupServerMessage;
typedef struct _GSocketService GSocketService;
typedef struct _GSocketConnection GSocketConnection;
typedef struct _GSocket GSocket;
typedef struct _GObject GObject;

namespace kw52 {

class ServiceListener {
public:
    ServiceListener(SoupServer* server, int maxConnections, double requestSeconds);
    ~ServiceListener();
    ServiceListener(const ServiceListener&) = delete;
    ServiceListener& operator=(const ServiceListener&) = delete;

    // Listens on `host`:`port` (0: a free port).
    Status Listen(const std::string& host, int port);
    int port() const { return port_; }
    // The connections open now.
    int open() const { return static_cast<int>(connections_.size()); }
    // Connections refused because `maxConnections` were open.
    unsigned long refused() const { return refused_; }
    // Stops taking connections (those open go on).
    void Stop();

    // Whether `message`'s connection was answered 408 here (told once): to
    // libsoup that request only broke off.
    bool TakeSlow(SoupServerMessage* message);

    // A request on `message`'s connection has arrived whole (libsoup's
    // "request-read"): its time limit no longer holds.
    void RequestRead(SoupServerMessage* message);

    // The socket of `message`'s connection (libsoup gives none for the
    // connections handed to it), or null.
    GSocket* SocketOf(SoupServerMessage* message) const;

private:
    struct Connection {
        ServiceListener* owner;
        GSocket* socket;  // not held: the connection holds it
        std::string key;
        unsigned timer = 0;
    };
    static int OnIncoming(GSocketService*, GSocketConnection* connection, GObject*, void* data);
    static void OnGone(void* data, GObject* connection);
    static int OnSlow(void* data);

    SoupServer* server_;
    const int maxConnections_;
    const double requestSeconds_;
    GSocketService* service_ = nullptr;
    int port_ = 0;
    unsigned long refused_ = 0;
    // By the client's address and port ("127.0.0.1:40000").
    std::map<std::string, Connection*> connections_;
    std::set<std::string> slow_;  // keys of connections answered 408
};

// Writes a whole short HTTP answer with "Connection: close" straight to
// the socket and shuts it: for connections libsoup is not to answer.
// `headers`: more header lines, each ending in CRLF.
void AnswerAndClose(GSocket* socket, int status, const char* reason, const std::string& json,
                    const std::string& headers = "");

}  // namespace kw52
