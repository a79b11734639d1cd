#pragma once
// Outputs (and inputs) that a component declares again in every Dynamic
// pass. A model keeps the definition record, the strings it points to and
// the element created from it, so that declaring the same name and type
// again hands the runtime the very same record (the runtime keeps the
// element, its connections and settings); a new type gives a new record.
#include <algorithm>
#include <cstddef>
#include <deque>
#include <memory>
#include <string>
#include <vector>

#include "orda_definitions.h"
#include "orda_iconv.h"
#include "orda_module.h"
#include "orda_string.h"
#include "orda_type_filter.h"
#include "orda_type_info.h"
#include "orda_types.h"

namespace ORDA {

namespace DynamicModelDetail {
// Lines of the assertions, part of their messages.
enum AssertionLine : int {
    LineSetUnused = 149,
    LineIsUnused = 158,
    LineModelInstance = 170,
    LineTypeInfoValue = 176,
    LineDefinition = 181,
    LineTypeName = 187,
    LineShortName = 193,
    LineInputStateInstance = 256,
    LineInputModelInput = 290,
    LineOutputStateInstance = 315,
    LineOutputModelOutput = 352,
    LineModel = 418,
};

// "[pid.tid] <file name>:<line>/<function>"
std::string AssertionPrefix(const char* file, int line, const char* function);
// Reports the two assertion messages at error level, then throws
// ORDA::ErrorException.
[[noreturn]] void AssertionFailed(const char* file, int line, const char* function, const char* expression);
// A regular expression matching exactly `text`.
std::string ExactPattern(const std::string& text);
}  // namespace DynamicModelDetail

#define ORDA_DYNAMIC_MODEL_ASSERT(line, expression)                                                           \
    do {                                                                                                      \
        if (!(expression))                                                                                    \
            ::ORDA::DynamicModelDetail::AssertionFailed(__FILE__, ::ORDA::DynamicModelDetail::line, __func__, \
                                                        #expression);                                         \
    } while (0)

// Operations common to output and input models (Model: the model class,
// with an owning `m_state`).
template <class Model>
class DynamicModelBase {
public:
    bool IsValid() const { return self().m_state != nullptr; }
    void setUnused(bool flag)
    {
        ORDA_DYNAMIC_MODEL_ASSERT(LineSetUnused, IsValid());
        self().m_state->m_unused = flag;
    }
    bool isUnused() const
    {
        ORDA_DYNAMIC_MODEL_ASSERT(LineIsUnused, IsValid());
        return self().m_state->m_unused;
    }
    // The created output or input.
    auto* Instance() const
    {
        ORDA_DYNAMIC_MODEL_ASSERT(LineModelInstance, IsValid());
        return self().m_state->Instance();
    }
    // The type name in the locale's encoding.
    std::string TypeName() const
    {
        ORDA_DYNAMIC_MODEL_ASSERT(LineTypeName, IsValid());
        return ORDAStringHelper::UTF8ToLocale(self().m_state->m_typename);
    }
    std::string ShortName() const
    {
        ORDA_DYNAMIC_MODEL_ASSERT(LineShortName, IsValid());
        return self().m_state->m_name;
    }
    ORDATypeInfoValue TypeInfoValue() const
    {
        ORDA_DYNAMIC_MODEL_ASSERT(LineTypeInfoValue, IsValid());
        return self().m_state->m_typeinfovalue;
    }
    const auto& Definition() const
    {
        ORDA_DYNAMIC_MODEL_ASSERT(LineDefinition, IsValid());
        return self().m_state->m_definition;
    }
    // Null for a model never declared.
    auto* state() const { return self().m_state.get(); }

protected:
    // Declares the model for this pass: `create` makes the element from a
    // new State when there is none or the type changed, else from the
    // State the model has.
    template <class Create>
    void Declare(const std::string& name, ORDATypeInfoValue typeCode, const std::string& typeName, Create create)
    {
        auto& current = self().m_state;
        if (!IsValid() || current->m_typeinfovalue != typeCode || TypeName() != typeName) {
            auto fresh = std::make_unique<typename Model::State>(name, typeCode, typeName);
            create(*fresh);
            // The runtime has dropped the element of the old record by now.
            current = std::move(fresh);
        } else {
            create(*current);
        }
        setUnused(false);
    }

private:
    const Model& self() const { return static_cast<const Model&>(*this); }
    Model& self() { return static_cast<Model&>(*this); }
};

// ---------------------------------------------------------------------------
class DynamicOutputModel : public DynamicModelBase<DynamicOutputModel> {
public:
    struct State {
        State(const std::string& name, ORDATypeInfoValue typeCode, const std::string& typeName);
        State(const State&) = delete;
        State& operator=(const State&) = delete;
        ORDAOutput* Instance() const
        {
            ORDA_DYNAMIC_MODEL_ASSERT(LineOutputStateInstance, m_output != nullptr);
            return m_output;
        }

        bool m_unused = false;
        std::string m_name;
        ORDATypeInfoValue m_typeinfovalue;
        // UTF-8.
        ORDAStackedString<40> m_typename;
        ORDAOutputDefinition m_definition;
        ORDAOutput* m_output = nullptr;
    };

    DynamicOutputModel() = default;
    DynamicOutputModel(DynamicOutputModel&&) noexcept = default;
    DynamicOutputModel& operator=(DynamicOutputModel&&) noexcept = default;

    ORDAOutput* Output() const
    {
        ORDA_DYNAMIC_MODEL_ASSERT(LineOutputModelOutput, IsValid());
        return m_state->Instance();
    }
    // Declares the output for this pass: a new definition record when the
    // model has none or the type changed, else the same record again.
    void NewOutput(ORDAModule& component, const std::string& name, ORDATypeInfoValue typeCode,
                   const std::string& typeName);

    std::unique_ptr<State> m_state;
};

class DynamicInputModel : public DynamicModelBase<DynamicInputModel> {
public:
    struct State {
        State(const std::string& name, ORDATypeInfoValue typeCode, const std::string& typeName);
        State(const State&) = delete;
        State& operator=(const State&) = delete;
        ORDAInput* Instance() const
        {
            ORDA_DYNAMIC_MODEL_ASSERT(LineInputStateInstance, m_input != nullptr);
            return m_input;
        }

        bool m_unused = false;
        std::string m_name;
        ORDATypeInfoValue m_typeinfovalue;
        ORDAStackedString<40> m_typename;
        // The filter's name pattern; empty (no pattern) for an empty type name.
        std::string m_namePattern;
        // The code's type, and its name when there is one.
        ORDATypeFilterBase m_filter;
        ORDAInputDefinition m_definition;
        ORDAInput* m_input = nullptr;
    };

    DynamicInputModel() = default;
    DynamicInputModel(DynamicInputModel&&) noexcept = default;
    DynamicInputModel& operator=(DynamicInputModel&&) noexcept = default;

    ORDAInput* Input() const
    {
        ORDA_DYNAMIC_MODEL_ASSERT(LineInputModelInput, IsValid());
        return m_state->Instance();
    }
    void NewInput(ORDAModule& component, const std::string& name, ORDATypeInfoValue typeCode,
                  const std::string& typeName);

    std::unique_ptr<State> m_state;
};

// ---------------------------------------------------------------------------
class DynamicOutputModelSet;
class DynamicInputModelSet;

template <class Set>
struct DynamicModelSetTraits;
template <>
struct DynamicModelSetTraits<DynamicOutputModelSet> {
    typedef DynamicOutputModel Model;
    typedef ORDAOutput Instance;
};
template <>
struct DynamicModelSetTraits<DynamicInputModelSet> {
    typedef DynamicInputModel Model;
    typedef ORDAInput Instance;
};

template <class Set>
class DynamicModelSetBase {
public:
    typedef typename DynamicModelSetTraits<Set>::Model ModelType;
    typedef typename DynamicModelSetTraits<Set>::Instance InstanceType;

    // Starts a pass: drops the models the previous pass did not declare,
    // then marks the others undeclared.
    void Reset()
    {
        m_models.erase(std::remove_if(m_models.begin(), m_models.end(),
                                      [](const ModelType& m) { return !m.IsValid() || m.isUnused(); }),
                       m_models.end());
        for (ModelType& m : m_models) m.setUnused(true);
    }
    ModelType& getOrAddModel(const std::string& name)
    {
        auto it = Find(name);
        return it != m_models.end() ? *it : m_models.emplace_back();
    }
    // Models in use before unused ones, each group in its order.
    void partitionModels()
    {
        std::stable_partition(m_models.begin(), m_models.end(),
                              [](const ModelType& m) { return m.IsValid() && !m.isUnused(); });
    }
    ModelType& Model(const std::string& name)
    {
        auto it = Find(name);
        ORDA_DYNAMIC_MODEL_ASSERT(LineModel, it != m_models.end());
        return *it;
    }
    ModelType& Model(std::size_t index)
    {
        auto it = index < m_models.size() ? m_models.begin() + static_cast<std::ptrdiff_t>(index) : m_models.end();
        ORDA_DYNAMIC_MODEL_ASSERT(LineModel, it != m_models.end());
        return *it;
    }
    ModelType& Model(const InstanceType* instance)
    {
        auto it = std::find_if(m_models.begin(), m_models.end(), [instance](const ModelType& m) {
            return m.IsValid() && m.state()->Instance() == instance;
        });
        ORDA_DYNAMIC_MODEL_ASSERT(LineModel, it != m_models.end());
        return *it;
    }
    InstanceType* postNewInstance(const std::string& name)
    {
        partitionModels();
        return Model(name).Instance();
    }

    std::size_t Size() const { return m_models.size(); }
    bool HasModel(const std::string& name) const { return Find(name) != m_models.end(); }
    InstanceType* Instance(std::size_t index) { return Model(index).Instance(); }
    InstanceType* Instance(const std::string& name) { return Model(name).Instance(); }
    InstanceType* Instance(const ModelType& model) { return model.Instance(); }
    // The elements of the models declared in the current pass, in order.
    std::vector<InstanceType*> Instances() const
    {
        std::vector<InstanceType*> instances;
        for (const ModelType& m : m_models)
            if (m.IsValid() && !m.isUnused()) instances.push_back(m.Instance());
        return instances;
    }
    std::deque<ModelType>& Models() { return m_models; }
    const std::deque<ModelType>& Models() const { return m_models; }
    std::size_t usedModelCount() const
    {
        return static_cast<std::size_t>(std::count_if(m_models.begin(), m_models.end(),
                                                      [](const ModelType& m) { return m.IsValid() && !m.isUnused(); }));
    }

protected:
    typename std::deque<ModelType>::iterator Find(const std::string& name)
    {
        return std::find_if(m_models.begin(), m_models.end(),
                            [&name](const ModelType& m) { return m.IsValid() && m.state()->m_name == name; });
    }
    typename std::deque<ModelType>::const_iterator Find(const std::string& name) const
    {
        return std::find_if(m_models.begin(), m_models.end(),
                            [&name](const ModelType& m) { return m.IsValid() && m.state()->m_name == name; });
    }

    std::deque<ModelType> m_models;
};

class DynamicOutputModelSet : public DynamicModelSetBase<DynamicOutputModelSet> {
public:
    // Declares the output for this pass and returns it.
    ORDAOutput* NewOutput(ORDAModule& component, const std::string& name, ORDATypeInfoValue typeCode,
                          const std::string& typeName)
    {
        getOrAddModel(name).NewOutput(component, name, typeCode, typeName);
        return postNewInstance(name);
    }
};

class DynamicInputModelSet : public DynamicModelSetBase<DynamicInputModelSet> {
public:
    ORDAInput* NewInput(ORDAModule& component, const std::string& name, ORDATypeInfoValue typeCode,
                        const std::string& typeName)
    {
        getOrAddModel(name).NewInput(component, name, typeCode, typeName);
        return postNewInstance(name);
    }
};

}  // namespace ORDA
