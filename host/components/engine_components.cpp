/*
 * Keeps the engine's four component models in one table of class names and model accessors.
 * RegisterEngineComponents hands each model to the runtime registry the first time any of the
 * three functions runs. EngineComponentModels and FindEngineModel walk the same table, so callers
 * see the models in table order.
 */
#include "engine_components.h"

#include <mutex>

#include "can_log_player.h"
#include "can_log_recorder.h"
#include "orda_model_registration.h"
#include "orda_pck_entry.h"
#include "pcap_player.h"
#include "pcap_recorder.h"

namespace ordavix_host {

namespace {
struct EngineModel {
    const char* className;
    ORDAComponentDefinition& (*model)();
};
const EngineModel s_models[] = {
    {"ORDACanLogPlayer", &CanLogPlayer::Model},
    {"ORDACanLogRecorder", &CanLogRecorder::Model},
    {"ORDAPcapPlayer", &PcapPlayer::Model},
    {"ORDAPcapRecorder", &PcapRecorder::Model},
};
}

void RegisterEngineComponents()
{
    static std::once_flag once;
    // std::call_once runs the loop once per process, even when several threads call at the same
    // time; every later call returns at once.
    std::call_once(once, [] {
        for (const EngineModel& m : s_models) ORDA::RegisterComponentModel(m.className, &m.model());
    });
}

std::vector<ORDAComponentDefinition*> EngineComponentModels()
{
    RegisterEngineComponents();
    std::vector<ORDAComponentDefinition*> models;
    for (const EngineModel& m : s_models) models.push_back(&m.model());
    return models;
}

ORDAComponentDefinition* FindEngineModel(const std::string& name)
{
    // A definition whose name is null never matches, and the first equal name wins.
    for (ORDAComponentDefinition* d : EngineComponentModels())
        if (d->name && name == d->name) return d;
    return nullptr;
}

}
