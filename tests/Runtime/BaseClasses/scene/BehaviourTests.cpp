/*
 * Checks which behaviours an update run calls and in what order, above all while callbacks change
 * the lists being walked. The first tests use the managers directly through the fixture, whose
 * Make adds a behaviour and whose RunUpdate returns the recorded events. The rest is driven by a
 * table: Play sets up a RunCase on a Runner, performs its steps from inside the callbacks and
 * collects the names called in each update. A case is played twice, on ModelRunner, a list model
 * of the walk, and on ManagerRunner, which enables and disables real behaviours.
 */
#include <gtest/gtest.h>

#include <functional>
#include <list>
#include <map>
#include <memory>
#include <ostream>
#include <string>
#include <vector>

#include "Runtime/BaseClasses/Behaviour.h"
#include "Runtime/BaseClasses/GameObject.h"
#include "Runtime/BaseClasses/GameObjectUtility.h"
#include "tests/support/SceneFixtures.h"

using namespace orvex::test;

namespace
{
typedef std::vector<std::string> Events;

class BehaviourTest : public SceneTest
{
protected:
    TestBehaviour& Make(const char* name, int order = 0, bool fixed = false, bool late = false)
    {
        GameObject& gameObject = MakeGameObject(name);
        // Joins with what it is told before it is added.
        gameObject.Deactivate();
        TestBehaviour& behaviour = AddTestComponent<TestBehaviour>(gameObject);
        behaviour.executionOrder = order;
        behaviour.joinsFixedUpdate = fixed;
        behaviour.joinsLateUpdate = late;
        gameObject.Activate();
        return behaviour;
    }
    Events RunUpdate()
    {
        SceneEvents().clear();
        GetBehaviourManager().Update();
        return SceneEventsContaining("Update");
    }
};

TEST_F(BehaviourTest, LowerOrdersFirstThenJoiningOrder)
{
    Make("a");
    Make("b", -1);
    Make("c");
    EXPECT_EQ((Events{"b.Update", "a.Update", "c.Update"}), RunUpdate());
}

TEST_F(BehaviourTest, JoinsAndLeavesDuringARun)
{
    TestBehaviour& a = Make("a");
    TestBehaviour& b = Make("b");
    TestBehaviour& c = Make("c");
    TestBehaviour& late = Make("late");
    late.SetEnabled(false);
    // a switches itself off and b off before b's turn, and late on.
    a.onUpdate = [&](TestBehaviour& self) {
        self.SetEnabled(false);
        b.SetEnabled(false);
        late.SetEnabled(true);
    };
    // b was disabled before its turn and is skipped; late joined during the run and has to wait
    // for the next one.
    EXPECT_EQ((Events{"a.Update", "c.Update"}), RunUpdate());
    a.onUpdate = nullptr;
    EXPECT_EQ((Events{"c.Update", "late.Update"}), RunUpdate());
    // One that leaves and joins again moves to the end.
    b.SetEnabled(true);
    c.SetEnabled(false);
    c.SetEnabled(true);
    EXPECT_EQ((Events{"late.Update", "b.Update", "c.Update"}), RunUpdate());
}

TEST_F(BehaviourTest, DestroyedDuringARun)
{
    TestBehaviour& a = Make("a");
    TestBehaviour& b = Make("b");
    Make("c");
    // b is next in line when its game object is destroyed, so a run that had already fetched it
    // would go on to call a destroyed object.
    a.onUpdate = [&](TestBehaviour&) { DestroyObjectChecked(&b.GetGameObject()); };
    EXPECT_EQ((Events{"a.Update", "c.Update"}), RunUpdate());
}

// Two more nodes of b, linked right behind a: a moves the first to the
// add-later list again, then destroys the second, each while it is next.
TEST_F(BehaviourTest, ANodeMovedOrDestroyedBeforeItsTurnIsNotCalled)
{
    TestBehaviour& a = Make("a");
    BehaviourListNode moved;
    auto destroyed = std::make_unique<BehaviourListNode>();
    // Adding both nodes before b is made puts them between a and b in the list; their data can be
    // set to b only afterwards. Calls through them are recorded as b.Update.
    GetBehaviourManager().AddBehaviour(moved, 0);
    GetBehaviourManager().AddBehaviour(*destroyed, 0);
    TestBehaviour& b = Make("b");
    moved.SetData(&b);
    destroyed->SetData(&b);
    a.onUpdate = [&](TestBehaviour&) {
        GetBehaviourManager().AddBehaviour(moved, 0);
        destroyed.reset();
    };
    EXPECT_EQ((Events{"a.Update", "b.Update"}), RunUpdate());
    a.onUpdate = nullptr;
    EXPECT_EQ((Events{"a.Update", "b.Update", "b.Update"}), RunUpdate());
    GetBehaviourManager().RemoveBehaviour(moved);
}

TEST_F(BehaviourTest, FixedAndLateManagersCallTheirOwnOperations)
{
    Make("both", 0, true, true);
    SceneEvents().clear();
    GetFixedBehaviourManager().Update();
    GetLateBehaviourManager().Update();
    // This run is expected to add nothing: the events compared below come from the fixed and late
    // managers.
    GetUpdateManager().Update();
    EXPECT_EQ((Events{"both.FixedUpdate", "both.LateUpdate"}), SceneEventsContaining("Update"));
}

TEST_F(BehaviourTest, EnabledAndActiveDecideMembership)
{
    TestBehaviour& detached = *static_cast<TestBehaviour*>(
        Object::Produce(TestBehaviour::kClassID, 0, kMemBaseObject, kCreateDefault));
    EXPECT_TRUE(detached.GetEnabled());
    EXPECT_FALSE(detached.IsAddedToManager());
    detached.SetEnabled(false);
    detached.SetEnabled(true);
    EXPECT_FALSE(detached.IsAddedToManager());

    TestBehaviour& behaviour = Make("b");
    GameObject& gameObject = behaviour.GetGameObject();
    gameObject.Deactivate();
    behaviour.SetEnabled(false);
    SceneEvents().clear();
    behaviour.SetEnabled(true);
    EXPECT_FALSE(behaviour.IsAddedToManager());
    EXPECT_TRUE(SceneEvents().empty());
    gameObject.Activate();
    EXPECT_TRUE(behaviour.IsAddedToManager());
    SceneEvents().clear();
    // Enabling what is already enabled records no event, and the single call in the run below
    // shows that the behaviour did not join twice.
    behaviour.SetEnabled(true);
    EXPECT_TRUE(SceneEvents().empty());
    EXPECT_EQ((Events{"b.Update"}), RunUpdate());
}

TEST_F(BehaviourTest, TheEnabledFlagTakesFourBytes)
{
    TestBehaviour& behaviour = Make("b");
    // Without the game object link the enabled flag is the whole output: one byte of value and
    // three zero bytes.
    dynamic_array<uint8_t> enabled = WriteObjectBytes(behaviour, kDontTransferGameObjectLinks);
    EXPECT_EQ((std::vector<uint8_t>{1, 0, 0, 0}), std::vector<uint8_t>(enabled.begin(), enabled.end()));
    behaviour.SetEnabled(false);
    dynamic_array<uint8_t> bytes = WriteObjectBytes(behaviour, kDontTransferGameObjectLinks);
    ASSERT_EQ(4u, bytes.size());
    EXPECT_EQ(0, bytes[0]);
    bytes[0] = 1;
    ReadObjectBytes(behaviour, bytes, kDontTransferGameObjectLinks);
    EXPECT_TRUE(behaviour.GetEnabled());
}
// ----------------------------------------------------------------------
// Changes to the lists while a run is in progress, played on the manager
// and on a model of the run that moves each node from a pending list to the
// end of the run list just before calling it: both must call the same
// behaviours in the same order.

struct Action
{
    enum Kind
    {
        kLeave,
        kJoin,
        kCreate,  // a new behaviour called name, with execution order order
        kNestedUpdate
    };
    Kind kind;
    std::string name;
    int order = 0;
};

// When who is called for the call-th time (from 1) in update number update
// (from 0), it does actions.
struct Step
{
    int update;
    std::string who;
    // Counts calls within one update, nested runs included, and starts again at 1 in the next
    // update.
    int call;
    std::vector<Action> actions;
};

struct RunCase
{
    const char* name;
    // Name and execution order, in joining order.
    std::vector<std::pair<std::string, int>> behaviours;
    std::vector<Step> steps;
    // The behaviours called in each update.
    std::vector<Events> expected;
};

// GoogleTest finds this by argument-dependent lookup and prints the case's name in place of its
// raw bytes.
void PrintTo(const RunCase& runCase, std::ostream* out)
{
    *out << runCase.name;
}

// Lets Play drive the manager and the model through the same operations. An implementation calls
// onCall with a behaviour's name at its turn, and must cope with onCall re-entering its other
// methods, Update included.
class Runner
{
public:
    virtual ~Runner() = default;
    virtual void Create(const std::string& name, int order) = 0;
    virtual void Leave(const std::string& name) = 0;
    virtual void Join(const std::string& name) = 0;
    virtual void Update() = 0;
    std::function<void(const std::string&)> onCall;
};

// onCall captures locals of this function, so the runner must not be updated after Play returns. A
// nested update is a recursive call from inside onCall. It adds to the same calls.back() and the
// same counts, because a new list is started in the loop at the end and not in the callback.
std::vector<Events> Play(Runner& runner, const RunCase& runCase)
{
    std::vector<Events> calls;
    std::map<std::string, int> callCounts;
    runner.onCall = [&](const std::string& name) {
        calls.back().push_back(name);
        const int call = ++callCounts[name];
        for (const Step& step : runCase.steps)
        {
            if (step.update != static_cast<int>(calls.size()) - 1 || step.who != name || step.call != call)
                continue;
            for (const Action& action : step.actions)
            {
                switch (action.kind)
                {
                case Action::kLeave: runner.Leave(action.name); break;
                case Action::kJoin: runner.Join(action.name); break;
                case Action::kCreate: runner.Create(action.name, action.order); break;
                case Action::kNestedUpdate: runner.Update(); break;
                }
            }
        }
    };
    for (const auto& [name, order] : runCase.behaviours)
        runner.Create(name, order);
    for (size_t update = 0; update < runCase.expected.size(); ++update)
    {
        calls.emplace_back();
        callCounts.clear();
        runner.Update();
    }
    return calls;
}

// Keeps a run list and an add-later list for each execution order; the map's sorting puts lower
// orders first. A name is in at most one place at a time: a run list, an add-later list or the
// pending list of an Update in progress.
class ModelRunner : public Runner
{
public:
    void Create(const std::string& name, int order) override
    {
        m_Orders[name] = order;
        Join(name);
    }
    void Leave(const std::string& name) override
    {
        for (auto& entry : m_Lists)
        {
            entry.second.run.remove(name);
            entry.second.addLater.remove(name);
        }
        // Updates in progress still have to walk these lists, so a removal made in a nested run
        // also holds for the enclosing ones.
        for (std::list<std::string>* pending : m_Pending)
            pending->remove(name);
    }
    void Join(const std::string& name) override
    {
        // Leaving first keeps the name from being listed twice and turns a repeated join into a
        // move to the end.
        Leave(name);
        m_Lists[m_Orders[name]].addLater.push_back(name);
    }
    void Update() override
    {
        // All orders take in their newcomers before the first call, so what joins during the run
        // waits for the next Update, nested or not. The loop below can reach an order that a
        // callback has just created, such as 5 for "g" in CreatesNewOnes, but "g" is still in
        // addLater then.
        for (auto& entry : m_Lists)
            entry.second.run.splice(entry.second.run.end(), entry.second.addLater);
        for (auto& entry : m_Lists)
        {
            std::list<std::string> pending;
            pending.splice(pending.end(), entry.second.run);
            m_Pending.push_back(&pending);
            while (!pending.empty())
            {
                // Copied because pop_front destroys the string. The name goes back into run before
                // the call, so the callback can remove it and a nested Update meets it again,
                // while those not yet called stay in this pending list.
                const std::string name = pending.front();
                pending.pop_front();
                entry.second.run.push_back(name);
                onCall(name);
            }
            // Nested Updates have popped their own entries by now, so the last pointer is the one
            // to this local list.
            m_Pending.pop_back();
        }
    }

private:
    struct Lists
    {
        std::list<std::string> run;
        std::list<std::string> addLater;
    };
    std::map<int, Lists> m_Lists;
    std::map<std::string, int> m_Orders;
    std::vector<std::list<std::string>*> m_Pending;
};

class ManagerRunner : public Runner
{
public:
    explicit ManagerRunner(std::function<TestBehaviour&(const char*, int)> make) : m_Make(std::move(make)) {}
    void Create(const std::string& name, int order) override
    {
        TestBehaviour& behaviour = m_Make(name.c_str(), order);
        behaviour.onUpdate = [this, name](TestBehaviour&) { onCall(name); };
        m_Behaviours[name] = &behaviour;
    }
    void Leave(const std::string& name) override { m_Behaviours.at(name)->SetEnabled(false); }
    // Enabling has an effect only after a Leave, whereas the model's Join also moves a name that
    // is still listed. To keep the two alike, a case has to put kLeave before kJoin.
    void Join(const std::string& name) override { m_Behaviours.at(name)->SetEnabled(true); }
    void Update() override { GetBehaviourManager().Update(); }

private:
    std::function<TestBehaviour&(const char*, int)> m_Make;
    std::map<std::string, TestBehaviour*> m_Behaviours;
};

// BehaviourTest is already a test fixture, so the parameter comes in through WithParamInterface;
// TestWithParam would add a second testing::Test base.
class BehaviourRunTest : public BehaviourTest, public ::testing::WithParamInterface<RunCase>
{
};

TEST_P(BehaviourRunTest, CallsAsTheMovingWalkDoes)
{
    const RunCase& runCase = GetParam();
    ModelRunner model;
    EXPECT_EQ(runCase.expected, Play(model, runCase)) << "the model";
    ManagerRunner manager([this](const char* name, int order) -> TestBehaviour& { return Make(name, order); });
    EXPECT_EQ(runCase.expected, Play(manager, runCase)) << "the manager";
}

const Action::Kind kLeave = Action::kLeave;
const Action::Kind kJoin = Action::kJoin;
const Action::Kind kCreate = Action::kCreate;
const Action::Kind kNested = Action::kNestedUpdate;
const std::vector<std::pair<std::string, int>> kFour = {{"a", 0}, {"b", 0}, {"c", 0}, {"d", 0}};
// x has a later order, so its place in the expected lists shows when a run leaves order 0.
const std::vector<std::pair<std::string, int>> kFourAndLater = {{"a", 0}, {"b", 0}, {"c", 0}, {"d", 0}, {"x", 1}};

// A step reads as update, who, call, actions: {0, "b", 1, ...} acts on b's first call in the first
// update. In NestedUpdate, a and b are back in the run list when b nests, while c and d are
// pending in the outer walk: the nested run calls a, b, x and the outer one goes on with c, d, x.
// In NestedTwice, a's third call lies two levels down and takes c out of the outermost pending
// list. Case names become test names, so they must be unique and hold just letters, digits or
// underscores.
INSTANTIATE_TEST_SUITE_P(
    ListChanges, BehaviourRunTest,
    ::testing::Values(
        RunCase{"RemovesItself", kFour, {{0, "b", 1, {{kLeave, "b"}}}}, {{"a", "b", "c", "d"}, {"a", "c", "d"}}},
        RunCase{"RemovesTheNext", kFour, {{0, "b", 1, {{kLeave, "c"}}}}, {{"a", "b", "d"}, {"a", "b", "d"}}},
        RunCase{"RemovesOneThatRan", kFour, {{0, "c", 1, {{kLeave, "a"}}}}, {{"a", "b", "c", "d"}, {"b", "c", "d"}}},
        RunCase{"RemovesTheLastOfAnOrder",
                kFourAndLater,
                {{0, "b", 1, {{kLeave, "d"}}}},
                {{"a", "b", "c", "x"}, {"a", "b", "c", "x"}}},
        RunCase{"TheLastRemovesItself", kFour, {{0, "d", 1, {{kLeave, "d"}}}}, {{"a", "b", "c", "d"}, {"a", "b", "c"}}},
        RunCase{"LeavesAndJoinsAgainWithTheNext",
                kFour,
                {{0, "b", 1, {{kLeave, "b"}, {kJoin, "b"}, {kLeave, "c"}, {kJoin, "c"}}}},
                {{"a", "b", "d"}, {"a", "d", "b", "c"}}},
        RunCase{"CreatesNewOnes",
                kFour,
                {{0, "b", 1, {{kCreate, "e", 0}, {kCreate, "f", -1}, {kCreate, "g", 5}}}},
                {{"a", "b", "c", "d"}, {"f", "a", "b", "c", "d", "e", "g"}}},
        RunCase{"NestedUpdate",
                kFourAndLater,
                {{0, "b", 1, {{kNested, ""}}}},
                {{"a", "b", "a", "b", "x", "c", "d", "x"}, {"a", "b", "c", "d", "x"}}},
        // The nested run calls the one that joined before it; what it removes
        // is not called by the enclosing run either.
        RunCase{"NestedUpdateWithChanges",
                kFourAndLater,
                {{0, "a", 1, {{kCreate, "e", 0}}},
                 {0, "b", 1, {{kNested, ""}}},
                 {0, "e", 1, {{kLeave, "c"}, {kLeave, "a"}}}},
                {{"a", "b", "a", "b", "e", "x", "d", "x"}, {"b", "e", "d", "x"}}},
        RunCase{"NestedTwice",
                kFourAndLater,
                {{0, "b", 1, {{kNested, ""}}}, {0, "b", 2, {{kNested, ""}}}, {0, "a", 3, {{kLeave, "c"}}}},
                {{"a", "b", "a", "b", "a", "b", "x", "x", "d", "x"}, {"a", "b", "d", "x"}}},
        RunCase{"LeavesThenNests",
                kFourAndLater,
                {{0, "b", 1, {{kLeave, "b"}, {kNested, ""}}}},
                {{"a", "b", "a", "x", "c", "d", "x"}, {"a", "c", "d", "x"}}},
        // Changes after runs that met the same order: what the earlier runs
        // met no longer holds from the middle of the list on.
        RunCase{"ChangesAfterSteadyRuns",
                kFourAndLater,
                {{1, "a", 1, {{kLeave, "b"}, {kJoin, "b"}}}, {2, "c", 1, {{kLeave, "a"}}}},
                {{"a", "b", "c", "d", "x"}, {"a", "c", "d", "x"}, {"a", "c", "d", "b", "x"}, {"c", "d", "b", "x"}}},
        RunCase{"NestsFromALaterOrder",
                {{"a", 0}, {"x", 1}, {"y", 1}},
                {{0, "x", 1, {{kNested, ""}, {kLeave, "y"}, {kJoin, "y"}}}},
                {{"a", "x", "a", "x"}, {"a", "x", "y"}}}),
    [](const ::testing::TestParamInfo<RunCase>& info) { return std::string(info.param.name); });
}
