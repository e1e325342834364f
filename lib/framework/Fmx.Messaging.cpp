/*
 * Keeps a list of subscriptions per message class and delivers messages from a copy of that list.
 * One lock guards the lists, the ids and the Active flags, but is not held while listeners run.
 */
#include "Fmx.Messaging.h"

#include <algorithm>

namespace fmx {

TMessageManager& TMessageManager::DefaultManager()
{
    // Built on first use; the language makes that initialisation thread-safe.
    static TMessageManager manager;
    return manager;
}

int TMessageManager::SubscribeToMessage(std::type_index messageClass, TMessageListener listener)
{
    std::lock_guard guard(FLock);
    auto subscription = std::make_shared<TSubscription>();
    // Ids start at 1 and are shared by all message classes.
    subscription->Id = ++FLastId;
    subscription->Listener = std::move(listener);
    FSubscriptions[messageClass].push_back(subscription);
    return subscription->Id;
}

void TMessageManager::Unsubscribe(std::type_index messageClass, int id)
{
    std::lock_guard guard(FLock);
    auto found = FSubscriptions.find(messageClass);
    if (found == FSubscriptions.end())
        return;
    TSubscriptions& list = found->second;
    auto entry = std::find_if(list.begin(), list.end(), [id](const auto& s) { return s->Id == id; });
    if (entry == list.end())
        return;
    // A delivery in progress holds its own copy of the list: the flag keeps it from calling.
    (*entry)->Active = false;
    list.erase(entry);
}

void TMessageManager::SendMessage(const TObject* sender, const TMessageBase& message)
{
    TSubscriptions snapshot;
    {
        std::lock_guard guard(FLock);
        // typeid yields the dynamic type, so subscribers to a base class do not receive derived
        // messages.
        auto found = FSubscriptions.find(std::type_index(typeid(message)));
        if (found == FSubscriptions.end())
            return;
        // Subscriptions added during delivery wait for the next message, and the shared pointers
        // keep a listener alive while it unsubscribes itself.
        snapshot = found->second;
    }
    for (const auto& subscription : snapshot) {
        bool active;
        {
            // Released before the call, so the listener can use the manager itself.
            std::lock_guard guard(FLock);
            active = subscription->Active;
        }
        if (active && subscription->Listener)
            subscription->Listener(sender, message);
    }
}

int TMessageManager::SubscriberCount(std::type_index messageClass) const
{
    std::lock_guard guard(FLock);
    auto found = FSubscriptions.find(messageClass);
    return found == FSubscriptions.end() ? 0 : static_cast<int>(found->second.size());
}

} // namespace fmx
