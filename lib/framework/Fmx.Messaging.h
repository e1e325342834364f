#pragma once
// The message manager: a process-wide bus where code subscribes to a message class and gets
// an id back, and senders hand a message to every current subscriber of exactly that class.
//
//   const int id = TMessageManager::DefaultManager().SubscribeToMessage<TContextResetMessage>(
//       [this](const TObject*, const TMessageBase&) { UpdateMaterialTextures(); });
//   ...
//   TMessageManager::DefaultManager().Unsubscribe<TContextResetMessage>(id);
//
// Delivery is synchronous, on the sending thread (the framework sends from the main thread),
// in subscription order. A listener may subscribe or unsubscribe others, or itself, while a
// message is being delivered: one unsubscribed meanwhile is not called any more.

#include <functional>
#include <memory>
#include <mutex>
#include <typeindex>
#include <unordered_map>
#include <vector>

#include "Fmx.LockOrder.h"

namespace fmx {

class TObject;

class TMessageBase {
public:
    virtual ~TMessageBase() = default;
};

// The GPU context lost its resources: whoever holds textures or shaders binds them again.
class TContextResetMessage : public TMessageBase {};

// A message about one form (the form it concerns, none for all).
class TFormMessage : public TMessageBase {
public:
    explicit TFormMessage(TObject* form = nullptr) : FForm(form) {}
    TObject* Form() const noexcept { return FForm; }

private:
    TObject* FForm;
};

// A form's scale changed (a window moved to a display of another density).
class TScaleChangedMessage : public TFormMessage {
public:
    using TFormMessage::TFormMessage;
};

// The display's mode changed (its size or refresh rate), as a form's window learnt.
class TDisplayChangeMessage : public TFormMessage {
public:
    using TFormMessage::TFormMessage;
};

using TMessageListener = std::function<void(const TObject* Sender, const TMessageBase& Message)>;

class TMessageManager {
public:
    static TMessageManager& DefaultManager();

    // Answers an id, unique within the manager, for Unsubscribe.
    int SubscribeToMessage(std::type_index messageClass, TMessageListener listener);
    // Unknown ids (already unsubscribed, or of another class) are ignored.
    void Unsubscribe(std::type_index messageClass, int id);
    void SendMessage(const TObject* sender, const TMessageBase& message);

    template <class M>
    int SubscribeToMessage(TMessageListener listener)
    {
        return SubscribeToMessage(std::type_index(typeid(M)), std::move(listener));
    }
    template <class M>
    void Unsubscribe(int id)
    {
        Unsubscribe(std::type_index(typeid(M)), id);
    }

    // Subscribers of a class right now.
    int SubscriberCount(std::type_index messageClass) const;

private:
    struct TSubscription {
        int Id = 0;
        TMessageListener Listener;
        bool Active = true;
    };
    using TSubscriptions = std::vector<std::shared_ptr<TSubscription>>;

    mutable TRankedMutex FLock{TLockRank::Messages};
    std::unordered_map<std::type_index, TSubscriptions> FSubscriptions;
    int FLastId = 0;
};

} // namespace fmx
