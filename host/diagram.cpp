#include "diagram.h"

#include <algorithm>

#include "orda_component.h"
#include "ordavix_host.h"

namespace ordavix_host {

void Diagram::Add(ORDAComponent* component)
{
    if (component && std::find(m_components.begin(), m_components.end(), component) == m_components.end())
        m_components.push_back(component);
}

bool Diagram::Connect(ORDAComponent* writer, int output, ORDAComponent* reader, int input)
{
    if (!writer || !reader || output < 0 || output >= writer->NbOutputs() || input < 0 || input >= reader->NbInputs())
        return false;
    Add(writer);
    Add(reader);
    return m_engine.Attach(writer->Output(output), reader->Input(input));
}

void Diagram::StartAll()
{
    for (ORDAComponent* c : m_components) c->Start();
}

void Diagram::StopAll()
{
    // Every one, dead or not: a component that died on its own still has
    // buffers to free and readers to release.
    for (ORDAComponent* c : m_components) c->Die();
    for (auto it = m_components.rbegin(); it != m_components.rend(); ++it) (*it)->Shutdown();
}

}
