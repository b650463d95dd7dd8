// The object and capability registry: naming, path splitting and resolution, lookups that see
// only the shared capabilities of ancestors, registration of several objects at one node and
// their removal, and the listing walks.
#include "web/model/ObjectRegistry.h"

#include "support/AssertCapture.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace object_registry_test {

namespace {

using repos::ObjectRegistry;
using repos::ZxCapability;
using repos::ZxNode;
using repos::ZxObject;

// An object offering a web context beside its object capability.
class ContextObject : public repos::ZxCapWebContext, public ZxObject {
public:
    explicit ContextObject(std::string name) : ZxObject(std::move(name)) {}
    std::string getId() override { return getName(); }
    std::string run(repos::JsonPtr, repos::JsonPtr) override { return "ran " + getName(); }
    void setNode(ZxNode* node) override {
        ZxObject::setNode(node);
        node->registerCapability(repos::ZxCapWebContext::ID, static_cast<ZxCapability*>(this), false);
        node->registerCapability(repos::ZxCapWebServiceContext::ID, static_cast<ZxCapability*>(this), false);
    }
};

int64_t CounterOf(const std::string& name, const std::string& prefix) {
    EXPECT_EQ(name.rfind(prefix, 0), 0u) << name;
    return std::stoll(name.substr(prefix.size()));
}

TEST(ZxObject, NamesAreCompletedByTheCounterOnlyWhenEmptyOrEndingInADot) {
    ZxObject first;
    ZxObject second;
    const int64_t n = CounterOf(first.getName(), "");
    EXPECT_EQ(CounterOf(second.getName(), ""), n + 1);
    ZxObject context("contexts.");
    EXPECT_EQ(CounterOf(context.getName(), "contexts."), n + 2);
    ZxObject model("model");
    EXPECT_EQ(model.getName(), "model");
    ZxObject empty("");
    EXPECT_EQ(CounterOf(empty.getName(), ""), n + 3) << "\"model\" took no number";
}

TEST(ZxNode, SplitFollowsDelimitedReading) {
    struct Case {
        const char* text;
        std::vector<std::string> elements;
    } cases[] = {
        {"", {}},
        {"scripts.", {"scripts"}},
        {"a..b", {"a", "", "b"}},
        {".a", {"", "a"}},
        {"contexts.eth0", {"contexts", "eth0"}},
        {"..", {"", ""}},
    };
    for (const auto& c : cases)
        EXPECT_EQ(ZxNode::split(c.text, '.'), c.elements) << c.text;
}

TEST(ObjectRegistry, RegistrationCreatesThePathAndLookupsSeeOnlyTheirNode) {
    ObjectRegistry registry;
    ContextObject eth("contexts.eth0");
    registry.registerSharedObject(&eth);
    EXPECT_EQ(registry.getCapability(5, "contexts.eth0"), static_cast<ZxCapability*>(&eth));
    EXPECT_EQ(registry.getCapability(5, "contexts"), nullptr);
    EXPECT_EQ(registry.getCapability(5, "contexts.eth1"), nullptr);
    EXPECT_EQ(registry.getCapability(5, ""), nullptr);
    EXPECT_EQ(registry.getCapability(5, "contexts.eth0.deeper"), nullptr);
    // Capability 2 is the node itself, wherever there is a node.
    ZxNode* contexts = registry.root().getNode("contexts", false);
    ASSERT_NE(contexts, nullptr);
    EXPECT_EQ(registry.getCapability(2, "contexts"), static_cast<ZxCapability*>(contexts));
    EXPECT_EQ(registry.getCapability(2, "nowhere"), nullptr);
    // Through the repository interface of the web server, lent and not owned.
    auto lent = registry.getCapability("contexts.eth0", 5);
    ASSERT_TRUE(lent);
    EXPECT_EQ(dynamic_cast<repos::ZxCapWebContext*>(lent.get())->run(nullptr, nullptr), "ran contexts.eth0");
    EXPECT_FALSE(registry.getCapability("contexts.eth0", 4));
}

TEST(ObjectRegistry, SharedCapabilitiesAreSeenFromDescendantsOthersOnlyAtTheirNode) {
    ObjectRegistry registry;
    ZxObject shared("a");
    ZxObject own("a.b.c");
    registry.registerSharedObject(&own);
    ZxNode* a = registry.root().getNode("a", false);
    ASSERT_NE(a, nullptr);
    a->registerCapability(9, &shared, true);
    a->registerCapability(8, &shared, false);
    EXPECT_EQ(registry.getCapability(9, "a.b.c"), static_cast<ZxCapability*>(&shared));
    EXPECT_EQ(registry.getCapability(9, "a.b"), static_cast<ZxCapability*>(&shared));
    EXPECT_EQ(registry.getCapability(8, "a.b"), nullptr) << "a non-shared entry of an ancestor is passed over";
    EXPECT_EQ(registry.getCapability(8, "a"), static_cast<ZxCapability*>(&shared));
    a->unRegisterCapabilities(&shared);
}

TEST(ObjectRegistry, ALaterObjectTakesId1AndTheFirstKeepsItsOthersUntilItGoes) {
    ObjectRegistry registry;
    auto first = std::make_unique<ContextObject>("model");
    ZxObject second("model");
    registry.registerSharedObject(first.get());
    registry.registerSharedObject(&second);
    EXPECT_EQ(registry.getCapability(1, "model"), static_cast<ZxCapability*>(&second));
    EXPECT_EQ(registry.getCapability(5, "model"), static_cast<ZxCapability*>(first.get()));
    EXPECT_EQ(registry.getCapability(6, "model"), static_cast<ZxCapability*>(first.get()));
    first.reset();
    EXPECT_EQ(registry.getCapability(5, "model"), nullptr);
    EXPECT_EQ(registry.getCapability(6, "model"), nullptr) << "adjacent entries of one object both go";
    EXPECT_EQ(registry.getCapability(1, "model"), static_cast<ZxCapability*>(&second));
}

TEST(ObjectRegistry, AnEmptyNameFailsThePreconditionAndRegistersNothing) {
    ObjectRegistry registry;
    // Only an empty name yields no node, and the constructors never leave one empty.
    struct Empty : ZxObject {
        Empty() : ZxObject("e") { m_name.clear(); }
    } empty;
    tolmtest::AssertCapture capture;
    registry.registerSharedObject(&empty);
    EXPECT_TRUE(capture.contains("node != NULL"));
    EXPECT_EQ(empty.getNode(), nullptr);
}

TEST(ObjectRegistry, WalksListTheDescendantsDepthFirstInNameOrder) {
    ObjectRegistry registry;
    ContextObject b("b");
    ZxObject a2("a.2");
    ContextObject a1("a.1");
    ZxObject a("a");
    for (ZxObject* o : std::vector<ZxObject*>{&b, &a2, &a1, &a})
        registry.registerSharedObject(o);
    std::vector<std::string> names;
    registry.listSharedObjects(names);
    EXPECT_EQ(names, (std::vector<std::string>{"a", "a.1", "a.2", "b"}));
    names.clear();
    registry.listSharedObjects("a", names);
    EXPECT_EQ(names, (std::vector<std::string>{"a.1", "a.2"}));
    names.clear();
    registry.listSharedObjects("none", names);
    EXPECT_TRUE(names.empty());
    std::vector<ZxCapability*> found;
    registry.listCapabilities(5, found);
    EXPECT_EQ(found, (std::vector<ZxCapability*>{&a1, &b}));
}

} // namespace

} // namespace object_registry_test
