/*
 * Accepts TCP connections itself and hands them to a libsoup server, so that it can refuse
 * connections past a cap and time out slow requests. Each accepted connection gets a Connection
 * record keyed by its remote "host:port", which is found again from a message's remote address. A
 * weak reference frees the record when libsoup lets the connection go. A timer answers 408 and
 * leaves a mark unless RequestRead stops it first; TakeSlow consumes that mark.
 */
#include "snap/service_listener.h"

#include <libsoup/soup.h>
#include <sys/socket.h>

#include "platform/owned.h"

namespace kw52 {

namespace {

std::string KeyOf(GSocketAddress* address) {
    // An address that is not an IP address gives the empty key.
    if (!G_IS_INET_SOCKET_ADDRESS(address)) return "";
    GInetSocketAddress* inet = G_INET_SOCKET_ADDRESS(address);
    OwnedText host(g_inet_address_to_string(g_inet_socket_address_get_address(inet)));
    return std::string(host.get()) + ":" + std::to_string(g_inet_socket_address_get_port(inet));
}

// Connects arriving at once wait here instead of being dropped and tried
// again a second later (the kernel caps it at net.core.somaxconn).
constexpr int kBacklog = 4096;

}  // namespace

void AnswerAndClose(GSocket* socket, int status, const char* reason, const std::string& json,
                    const std::string& headers) {
    // Each line in headers must end with CRLF, because it goes straight before the blank line that
    // ends the head.
    const std::string answer = "HTTP/1.1 " + std::to_string(status) + " " + reason +
                               "\r\nContent-Type: application/json\r\nContent-Length: " + std::to_string(json.size()) +
                               "\r\nConnection: close\r\n" + headers + "\r\n" + json;
    const int fd = g_socket_get_fd(socket);
    // A short answer on a fresh socket: the send buffer takes it whole.
    (void)!send(fd, answer.data(), answer.size(), MSG_NOSIGNAL | MSG_DONTWAIT);
    // MSG_NOSIGNAL keeps a peer that has already left from raising SIGPIPE, and MSG_DONTWAIT keeps
    // the main loop from blocking. shutdown ends the connection but leaves the descriptor to the
    // GSocket that owns it.
    shutdown(fd, SHUT_RDWR);
}

ServiceListener::ServiceListener(SoupServer* server, int maxConnections, double requestSeconds)
    : server_(server), maxConnections_(maxConnections), requestSeconds_(requestSeconds) {}

ServiceListener::~ServiceListener() {
    // Stopping first means no new connection arrives while the records are detached. Removing each
    // timer keeps a 408 from being sent after destruction.
    Stop();
    for (auto& [socket, connection] : connections_) {
        if (connection->timer) g_source_remove(connection->timer);
        connection->owner = nullptr;  // OnGone, later, only frees it
    }
}

Status ServiceListener::Listen(const std::string& host, int port) {
    service_ = g_socket_service_new();
    // The backlog is set before the address is added, because it applies to sockets added
    // afterwards.
    g_socket_listener_set_backlog(G_SOCKET_LISTENER(service_), kBacklog);
    Owned<GInetAddress> address(g_inet_address_new_from_string(host.c_str()));
    if (!address) return Fail(ErrorKind::BadInput, "not an IP address: " + host);
    Owned<GSocketAddress> at(g_inet_socket_address_new(address.get(), port));
    GSocketAddress* effective = nullptr;
    GError* error = nullptr;
    if (!g_socket_listener_add_address(G_SOCKET_LISTENER(service_), at.get(), G_SOCKET_TYPE_STREAM,
                                       G_SOCKET_PROTOCOL_TCP, nullptr, &effective, &error)) {
        const std::string message = error->message;
        g_error_free(error);
        return Fail(ErrorKind::Unavailable, message);
    }
    // With port 0 the system picks a port, and the chosen one is kept here.
    port_ = g_inet_socket_address_get_port(G_INET_SOCKET_ADDRESS(effective));
    g_object_unref(effective);
    g_signal_connect(service_, "incoming", G_CALLBACK(&ServiceListener::OnIncoming), this);
    g_socket_service_start(service_);
    return Done{};
}

void ServiceListener::Stop() {
    if (!service_) return;
    // The handler is disconnected first, so OnIncoming cannot run for a listener that is going
    // away. Setting service_ to null turns a second call into a no-op.
    g_signal_handlers_disconnect_by_data(service_, this);
    g_socket_service_stop(service_);
    g_socket_listener_close(G_SOCKET_LISTENER(service_));
    g_object_unref(service_);
    service_ = nullptr;
}

int ServiceListener::OnIncoming(GSocketService*, GSocketConnection* connection, GObject*, void* data) {
    auto* self = static_cast<ServiceListener*>(data);
    GSocket* socket = g_socket_connection_get_socket(connection);
    // Past the cap the client gets a 503 at once, and returning TRUE marks the connection as
    // handled.
    if (self->open() >= self->maxConnections_) {
        ++self->refused_;
        AnswerAndClose(socket, 503, "Service Unavailable", R"({"error":"too many connections are open"})");
        return TRUE;
    }
    Owned<GSocketAddress> local(g_socket_connection_get_local_address(connection, nullptr));
    Owned<GSocketAddress> remote(g_socket_connection_get_remote_address(connection, nullptr));
    auto* record = new Connection{self, socket, remote ? KeyOf(remote.get()) : ""};
    self->connections_[record->key] = record;
    // A mark left by an earlier connection from the same port, or by one
    // that never began a request, goes.
    self->slow_.erase(record->key);
    // Marks that TakeSlow never takes would otherwise pile up; past 10000 they are all dropped.
    if (self->slow_.size() > 10000) self->slow_.clear();
    // Told when libsoup lets the connection go, whatever the way.
    g_object_weak_ref(G_OBJECT(connection), &ServiceListener::OnGone, record);
    // Seconds become milliseconds, so a requestSeconds of 30 gives a 30000 ms timer.
    record->timer = g_timeout_add(static_cast<guint>(self->requestSeconds_ * 1000), &ServiceListener::OnSlow, record);
    // A stream that libsoup refuses is closed here; the weak reference still frees the record once
    // the connection goes.
    if (!soup_server_accept_iostream(self->server_, G_IO_STREAM(connection), local.get(), remote.get(), nullptr))
        g_io_stream_close(G_IO_STREAM(connection), nullptr, nullptr);
    return TRUE;
}

void ServiceListener::OnGone(void* data, GObject*) {
    auto* record = static_cast<Connection*>(data);
    // A null owner means the listener is already destroyed, so only the record is freed.
    if (ServiceListener* self = record->owner) {
        if (record->timer) g_source_remove(record->timer);
        self->connections_.erase(record->key);
    }
    delete record;
}

int ServiceListener::OnSlow(void* data) {
    auto* record = static_cast<Connection*>(data);
    // The timer is zeroed first because returning G_SOURCE_REMOVE ends the source, so OnGone and
    // RequestRead must not remove it again.
    record->timer = 0;
    if (record->owner) record->owner->slow_.insert(record->key);
    // libsoup then finds the connection shut and lets it go.
    AnswerAndClose(record->socket, 408, "Request Timeout", R"({"error":"the request did not arrive in time"})");
    return G_SOURCE_REMOVE;
}

bool ServiceListener::TakeSlow(SoupServerMessage* message) {
    GSocketAddress* remote = soup_server_message_get_remote_address(message);
    // This is true only once for each mark, since the mark is erased as it is read.
    return remote && slow_.erase(KeyOf(remote)) > 0;
}

GSocket* ServiceListener::SocketOf(SoupServerMessage* message) const {
    GSocketAddress* remote = soup_server_message_get_remote_address(message);
    const auto found = remote ? connections_.find(KeyOf(remote)) : connections_.end();
    return found == connections_.end() ? nullptr : found->second->socket;
}

void ServiceListener::RequestRead(SoupServerMessage* message) {
    GSocketAddress* remote = soup_server_message_get_remote_address(message);
    const auto found = remote ? connections_.find(KeyOf(remote)) : connections_.end();
    if (found == connections_.end() || !found->second->timer) return;
    g_source_remove(found->second->timer);
    found->second->timer = 0;
}

}  // namespace kw52
