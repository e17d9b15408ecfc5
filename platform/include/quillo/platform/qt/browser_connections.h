#pragma once
// What the browsers share about their window collections' connections: a browser keeps each
// connection weakly (dropping a connection ends its events) and raises collection events on the
// ones still alive.
#include <memory>
#include <vector>

namespace quillo::platform {

// The connections still alive, in the order they were made; the ended ones are dropped from the list.
template <class Connection>
std::vector<std::shared_ptr<Connection>> liveConnections(std::vector<std::weak_ptr<Connection>>& connections)
{
    std::vector<std::shared_ptr<Connection>> live;
    std::vector<std::weak_ptr<Connection>> kept;
    for (auto& weak : connections)
        if (auto connection = weak.lock()) {
            live.push_back(connection);
            kept.push_back(weak);
        }
    connections = std::move(kept);
    return live;
}

// A new connection to browser's window collection, kept weakly in connections; null when the
// browser is not held by a shared_ptr (nothing could keep the connection's browser).
template <class Connection, class Kind>
std::shared_ptr<Connection> newConnection(Kind& browser, std::vector<std::weak_ptr<Connection>>& connections)
{
    auto self = browser.weak_from_this();
    if (self.expired())
        return nullptr;
    auto connection = std::make_shared<Connection>(self);
    connections.push_back(connection);
    return connection;
}

} // namespace quillo::platform
