#pragma once
// One process-wide instance of each REST client, made on first use and deleted at process exit.

#include <QUrl>

#include <memory>

namespace Velmar {
namespace Services {

class NetworkAccessManager;

template <typename T>
class VelmarClientFactory {
public:
    // Safe from any thread: the first call of each client type creates it once.
    static T* instance()
    {
        static const std::unique_ptr<T> client(create<T>(0));
        return client.get();
    }

private:
    // Clients built from a URL get an empty one and take their base URL from a setting; none gets
    // a manager, so each request goes through the calling thread's.
    template <typename C>
    static auto create(int) -> decltype(new C(QUrl(), static_cast<NetworkAccessManager*>(nullptr)))
    {
        return new C(QUrl(), nullptr);
    }
    template <typename C>
    static C* create(long)
    {
        return new C(static_cast<NetworkAccessManager*>(nullptr));
    }
};

} // namespace Services
} // namespace Velmar
