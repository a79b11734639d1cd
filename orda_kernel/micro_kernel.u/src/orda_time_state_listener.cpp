/*
 * Registers a time-state listener with the kernel, when one is bound, unless a component adopts
 * it, and unregisters it when destroyed.
 */
#include "orda_time_state_listener.h"

#include "orda_component.h"
#include "orda_private.h"

ORDATimeStateListener::ORDATimeStateListener() : m_component(ORDAComponent::AdoptTimeStateListener(this))
{
    // A null result means no component took the listener over.
    if (!m_component) Register();
}

ORDATimeStateListener::ORDATimeStateListener(int) {}

ORDATimeStateListener::~ORDATimeStateListener() { Unregister(); }

void ORDATimeStateListener::Register()
{
    if (ORDAPrivate::kernel) ORDAPrivate::kernel->RegisterTimeStateListener(this);
}

void ORDATimeStateListener::Unregister()
{
    if (ORDAPrivate::kernel) ORDAPrivate::kernel->UnregisterTimeStateListener(this);
}
