#pragma once
// Follows the host clock: the engine calls these from its own threads when
// time jumps, the speed changes, or the engine pauses or resumes.
//
// A listener that is part of a component (the component base built before
// it: a virtual base, or listed first) is registered by the component
// itself, from its Start until it is told to die, so that no callback
// reaches a component that is not fully built, or already being
// destroyed, and callbacks arrive only while it lives. A callback that
// waits for the component's own threads must also watch its dying event:
// the component stops listening once that event is set. Any other
// listener registers when built, as the engine's own code expects.
#include "orda_types.h"

class ORDAComponent;

class ORDATimeStateListener {
public:
    // Registers with the engine, or, built as part of a component, leaves
    // it to the component.
    ORDATimeStateListener();
    // Does not register.
    explicit ORDATimeStateListener(int);
    ORDATimeStateListener(const ORDATimeStateListener&) = delete;
    ORDATimeStateListener& operator=(const ORDATimeStateListener&) = delete;
    virtual ~ORDATimeStateListener();

    virtual void CallbackTimeJumped(ORDATimestamp newTime) = 0;
    virtual void CallbackTimeSpeedChanged(int speed) = 0;
    virtual void CallbackTimePaused(bool paused) = 0;

    void Register();
    // Returns once no callback of this listener runs on another thread.
    void Unregister();

private:
    // The component whose life the registration follows, if any.
    ORDAComponent* m_component = nullptr;
};
