/*
 * Exercises message delivery while the set of listeners changes, and then the replaceable timer
 * service. Listeners append letters to a shared string, so one comparison shows both who was
 * called and in what order. An id counts only together with the message class it was subscribed
 * under.
 */
#include "Fmx.Messaging.h"
#include "Fmx.Platform.h"

#include <gtest/gtest.h>

#include <string>

using namespace fmx;

namespace {

TEST(MessageManager, DeliversByExactClassAndStopsAfterUnsubscribe)
{
    TMessageManager manager;
    std::string log;
    const int first =
        manager.SubscribeToMessage<TContextResetMessage>([&](const TObject*, const TMessageBase&) { log += "a"; });
    // Declared ahead of the lambda, which captures it by reference and reads it at delivery, when
    // the real id has been assigned.
    int second = 0;
    // The second listener takes the first one off while a message is delivered, then itself.
    second = manager.SubscribeToMessage<TContextResetMessage>([&](const TObject*, const TMessageBase&) {
        log += "b";
        manager.Unsubscribe<TContextResetMessage>(first);
        manager.Unsubscribe<TContextResetMessage>(second);
    });
    const int scale = manager.SubscribeToMessage<TScaleChangedMessage>([&](const TObject*, const TMessageBase& m) {
        log += dynamic_cast<const TScaleChangedMessage*>(&m) != nullptr ? "s" : "?";
    });
    EXPECT_NE(first, second);
    EXPECT_NE(second, scale);

    manager.SendMessage(nullptr, TContextResetMessage());
    manager.SendMessage(nullptr, TContextResetMessage());
    manager.SendMessage(nullptr, TScaleChangedMessage());
    manager.SendMessage(nullptr, TMessageBase()); // nobody listens to the base class
    // The first send gives "a" and "b", the second finds no reset listener left, and the scale
    // message adds "s".
    EXPECT_EQ(log, "abs");
    EXPECT_EQ(manager.SubscriberCount(typeid(TContextResetMessage)), 0);
    manager.Unsubscribe<TScaleChangedMessage>(first); // an id of another class: ignored
    EXPECT_EQ(manager.SubscriberCount(typeid(TScaleChangedMessage)), 1);
}

TEST(MessageManager, AListenerUnsubscribedByAnEarlierOneIsNotCalled)
{
    TMessageManager manager;
    std::string log;
    // Stays zero until the second subscription returns; by the time of the send it holds the id
    // that the first listener removes.
    int later = 0;
    manager.SubscribeToMessage<TContextResetMessage>([&](const TObject*, const TMessageBase&) {
        log += "a";
        manager.Unsubscribe<TContextResetMessage>(later);
    });
    later = manager.SubscribeToMessage<TContextResetMessage>([&](const TObject*, const TMessageBase&) { log += "b"; });
    manager.SendMessage(nullptr, TContextResetMessage());
    EXPECT_EQ(log, "a");
}

TEST(PlatformServices, AMissingTimerServiceIsReportedByName)
{
    // The setter is static, so the service is shared with other tests and the one found here is
    // put back at the end.
    const auto previous = TPlatformServices::FindTimerService();
    TPlatformServices::SetTimerService(nullptr);
    try {
        TPlatformServices::TimerService();
        ADD_FAILURE() << "no exception";
    } catch (const EUnsupportedPlatformService& e) {
        EXPECT_NE(e.Message().find("IFMXTimerService"), std::string::npos) << e.Message();
    }
    struct TFixedClock : IFMXTimerService {
        double GetTick() override { return 12.5; }
    };
    TPlatformServices::SetTimerService(std::make_shared<TFixedClock>());
    EXPECT_EQ(TPlatformServices::TimerService()->GetTick(), 12.5);
    TPlatformServices::SetTimerService(previous);
}

} // namespace
