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

} // namespace quillo::platform
