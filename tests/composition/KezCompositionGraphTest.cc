// The graph tables checked against each other: counts, ports, cables, and each trigger's reach
// derived from the cables against its claimed nodes and its chains.
#include <gtest/gtest.h>

#include <string.h>

#include <algorithm>
#include <set>
#include <string>
#include <vector>

#include "composition/KezComposition.h"
#include "composition/KezCompositionEngine.h"
#include "composition/KezCompositionGraph.h"
#include "composition/KezCompositionPortTypes.h"

using namespace kez::composition;

namespace {

// Entries listed twice collapse in the set, so comparing two of these sets doesn't reveal a
// repeated entry in a table; a count of 0 gives an empty set.
std::set<unsigned long> setOf(const unsigned long *nodes, unsigned long count) {
  return std::set<unsigned long>(nodes, nodes + count);
}

// `follow` puts a node in `reached` before it can enter `propagating`, so the second set stays a
// subset of the first.
struct Reach {
  std::set<unsigned long> reached;      ///< nodes the event arrives at
  std::set<unsigned long> propagating;  ///< of those, the ones it arrives at through a non-wall input
};

/// Where an event from a port travels through the cables. An event that arrives at a node only
/// through wall inputs goes no further; trigger ports of reached nodes start events of their own
/// and are not followed.
void follow(Reach &reach, unsigned long node, unsigned long port) {
  // Depth-first walk that adds to `reach` and leaves what is already there, so calls for several
  // start ports build up one result.
  for (const CableDef &cable : kCables) {
    if (cable.fromNode != node || cable.fromPort != port) continue;
    reach.reached.insert(cable.toNode);
    // This test comes before the insert below, so a node met first through a wall input is not
    // marked as propagating and is still expanded if another cable later enters it through a
    // non-wall input.
    if (portDef(cable.toNode, cable.toPort).blocking == Blocking::Wall) continue;
    // A failed insert means that the node's outputs were already followed. This ends the recursion
    // when cables form a loop, and avoids repeated work when paths join.
    if (!reach.propagating.insert(cable.toNode).second) continue;
    for (unsigned long q = 0; q < kNodes[cable.toNode].portCount; ++q)
      if (portDef(cable.toNode, q).kind == PortKind::Output) follow(reach, cable.toNode, q);
  }
}

// Brings the claim forms to one set for comparison. Any other kind gives the empty set, which the
// caller accepts only for a step with no targets.
std::set<unsigned long> claimOf(const Claim &claim) {
  if (claim.kind == Claim::OneNode) return {claim.node};
  if (claim.kind == Claim::NodeSet) return setOf(claim.set, claim.setCount);
  return {};
}

}  // namespace

TEST(CompositionGraph, CountsAndPorts) {
  unsigned long ports = 0, stateful = 0, steps = 0;
  for (unsigned long n = 0; n < kNodeCount; ++n) {
    ports += kNodes[n].portCount;
    stateful += kNodes[n].stateful;
    steps += kNodes[n].execute != nullptr;
    // A step needs both functions or neither, so the `steps` count holds for either of them.
    EXPECT_EQ(kNodes[n].execute != nullptr, kNodes[n].transmit != nullptr);
    // Port 0 is the refresh input on every node, so code may address it by index without searching
    // for it.
    const PortDef &refresh = portDef(n, 0);
    EXPECT_EQ(std::string(kNodes[n].identifier) + ":refresh", refresh.identifier);
    EXPECT_EQ(19, refresh.type);
    EXPECT_EQ(PortKind::Input, refresh.kind);
    EXPECT_EQ(Blocking::NonBlocking, refresh.blocking);
    for (unsigned long p = 0; p < kNodes[n].portCount; ++p) {
      const PortDef &port = portDef(n, p);
      std::string prefix = std::string(kNodes[n].identifier) + ":";
      EXPECT_EQ(0, strncmp(port.identifier, prefix.c_str(), prefix.size())) << port.identifier;
      EXPECT_LT(port.type, 20);
      EXPECT_LE(typeSize(port.type), 256u) << port.identifier;  // the engine's saved-value size
    }
  }
  EXPECT_EQ(164u, ports);
  EXPECT_EQ(19u, stateful);
  EXPECT_EQ(32u, steps);
  EXPECT_EQ(58u, kCableCount);
  // The trigger nodes are the ones without steps.
  for (unsigned long n : {0, 1, 25, 26, 27}) EXPECT_EQ(nullptr, kNodes[n].execute) << n;
}

TEST(CompositionGraph, Cables) {
  unsigned long eventOnly = 0;
  // Keyed by destination node and port, so that an input fed by two data cables is noticed;
  // event-only cables never enter this set and may share an input.
  std::set<std::pair<int, int>> dataInputs;
  for (const CableDef &cable : kCables) {
    const PortDef &from = portDef(cable.fromNode, cable.fromPort);
    const PortDef &to = portDef(cable.toNode, cable.toPort);
    // The source may be an output or a trigger port, hence the check that it is not an input.
    EXPECT_NE(PortKind::Input, from.kind) << from.identifier;
    EXPECT_EQ(PortKind::Input, to.kind) << to.identifier;
    if (!cable.carriesData) {
      ++eventOnly;
      continue;
    }
    EXPECT_EQ(from.type, to.type) << from.identifier << " -> " << to.identifier;
    // Type 19 is the type of the refresh ports. As both ends have equal types, checking one end
    // keeps it off the whole data cable.
    EXPECT_NE(19, from.type);
    EXPECT_TRUE(dataInputs.insert({cable.toNode, cable.toPort}).second) << "two data cables into " << to.identifier;
  }
  // Out of the 58 cables counted in CountsAndPorts, this leaves 39 that carry data.
  EXPECT_EQ(19u, eventOnly);
}

TEST(CompositionGraph, TriggersReachTheirClaimsAndChains) {
  for (const TriggerDef &trigger : kTriggers) {
    SCOPED_TRACE(trigger.portIdentifier);
    EXPECT_EQ(PortKind::Trigger, portDef(trigger.node, trigger.port).kind);
    EXPECT_STREQ(trigger.portIdentifier, portDef(trigger.node, trigger.port).identifier);

    // The published-inputs trigger's event starts at the published-inputs node, whose inputs the
    // fire marks; its nodes are claimed by the fire.
    bool published = &trigger == &kTriggers[kTriggerPublishedInputs];
    Reach travel;
    if (published) {
      // The inputs node is seeded as propagating too, because no cable followed here leads to it;
      // without that, its steps' targets would be left out of the claim check below.
      travel.reached = travel.propagating = {kPublishedInputsTriggerNode, kPublishedInputsNode};
      for (unsigned long p = 7; p <= 12; ++p) follow(travel, kPublishedInputsNode, p);
    } else {
      // The trigger's own node counts as reached but not as propagating: only the one port that
      // fires is followed.
      travel.reached = {trigger.node};
      follow(travel, trigger.node, trigger.port);
    }
    std::set<unsigned long> reach = travel.reached;
    // Added even when no cable leads there. A trigger without chains, such as `kTriggerManual`
    // with its single claim, must reach nothing beyond its own node.
    if (trigger.chainCount) reach.insert(kPublishedOutputsNode);  // the last node of every chain phase
    std::set<unsigned long> claimed =
        published ? setOf(kPublishedInputsEventNodes, 18) : setOf(trigger.claim, trigger.claimCount);
    // Equality catches both a reached node that is not claimed and a claimed node that the event
    // can't reach.
    EXPECT_EQ(reach, claimed);

    // Shared by all chains of the trigger, and starting with the trigger's node, so a step that
    // names that node or one from another chain fails the insert below.
    std::set<unsigned long> chainNodes = {published ? kPublishedInputsTriggerNode : trigger.node};
    unsigned long inlineCount = 0;
    for (unsigned long c = 0; c < trigger.chainCount; ++c) {
      const ChainDef &chain = trigger.chains[c];
      SCOPED_TRACE("chain " + std::to_string(c));
      for (unsigned long s = 0; s < chain.stepCount; ++s) {
        unsigned long node = chain.steps[s].node;
        EXPECT_TRUE(chainNodes.insert(node).second) << "node " << node << " runs twice";
        // What the node's outputs reach is claimed before its transmit step, within the set
        // (a node the event reaches only through walls sends nothing).
        std::set<unsigned long> targets;
        for (const CableDef &cable : kCables)
          if (cable.fromNode == node && portDef(node, cable.fromPort).kind == PortKind::Output &&
              travel.propagating.count(node))
            targets.insert(cable.toNode);
        std::set<unsigned long> claim = claimOf(chain.steps[s].claim);
        // The claim may hold more than the direct targets, but nothing outside the trigger's
        // claimed set. `std::includes` needs sorted ranges, which `std::set` provides.
        EXPECT_TRUE(std::includes(claim.begin(), claim.end(), targets.begin(), targets.end())) << "node " << node;
        EXPECT_TRUE(std::includes(claimed.begin(), claimed.end(), claim.begin(), claim.end())) << "node " << node;
      }
      std::set<unsigned long> upstream = setOf(chain.upstream, chain.upstreamCount);
      for (unsigned long u : upstream) EXPECT_LT(u, trigger.chainCount);
      switch (chain.starter) {
        case Starter::Inline:
          ++inlineCount;
          // Together with the count of one checked after the loop, this makes `inlineChain` name
          // the only inline chain.
          EXPECT_EQ(trigger.inlineChain, c);
          EXPECT_TRUE(upstream.empty());
          EXPECT_EQ(nullptr, chain.worker);
          break;
        case Starter::WorkerBefore:
          EXPECT_TRUE(upstream.empty());
          EXPECT_NE(nullptr, chain.worker);
          break;
        case Starter::WorkerAfter:
          // This chain has to wait for the inline chain, so that one must be among its upstream
          // chains.
          EXPECT_TRUE(upstream.count(trigger.inlineChain));
          EXPECT_NE(nullptr, chain.worker);
          break;
        case Starter::Chain:
          // Started by exactly one of its upstream chains, once that one is done.
          EXPECT_TRUE(upstream.count(chain.starterChain));
          EXPECT_NE(nullptr, chain.worker);
          break;
      }
    }
    if (trigger.chainCount) {
      EXPECT_EQ(1u, inlineCount);
      // Every claimed node is the trigger's node or has exactly one step. For `kTriggerStarted`,
      // four distinct claims mean three steps; its last of two chains has one, so the first has
      // two.
      EXPECT_EQ(claimed, chainNodes);
      // PublishedOutputs runs last, alone in its chain.
      const ChainDef &last = trigger.chains[trigger.chainCount - 1];
      EXPECT_EQ(1u, last.stepCount);
      EXPECT_EQ(kPublishedOutputsNode, last.steps[0].node);
    }
  }
}

TEST(CompositionGraph, ChainCountsAndThreads) {
  struct Case {
    unsigned trigger;
    unsigned long chains, inlineChain, claimCount;
    int maxThreads;
  } cases[] = {
      {kTriggerStarted, 2, 0, 4, 1},         {kTriggerReloaded, 4, 1, 9, 2}, {kTriggerRequestedFrame, 16, 12, 24, 10},
      {kTriggerManual, 0, 0, 1, 1},          {kTriggerPublishedInputs, 13, 0, 0, 6},
      {kTriggerUpdatedWindow, 6, 0, 11, 4},
  };
  for (const Case &c : cases) {
    const TriggerDef &t = kTriggers[c.trigger];
    EXPECT_EQ(c.chains, t.chainCount) << t.portIdentifier;
    // An `inlineChain` of 0 names a chain only when `chainCount` is not 0; `kTriggerManual` has 0
    // in both.
    EXPECT_EQ(c.inlineChain, t.inlineChain) << t.portIdentifier;
    // The published-inputs trigger has a count of 0 here because its nodes are listed in
    // `kPublishedInputsEventNodes` instead.
    EXPECT_EQ(c.claimCount, t.claimCount) << t.portIdentifier;
    EXPECT_EQ(c.maxThreads, t.maxThreads) << t.portIdentifier;
  }
}

TEST(CompositionGraph, LifecycleOrders) {
  std::set<unsigned long> stateful(kStatefulNodeOrder, kStatefulNodeOrder + 19);
  // Nineteen distinct entries mean no node is listed twice; the loop below then shows that the
  // list holds exactly the stateful nodes.
  EXPECT_EQ(19u, stateful.size());
  for (unsigned long n = 0; n < kNodeCount; ++n) EXPECT_EQ(kNodes[n].stateful, stateful.count(n) == 1) << n;
  for (unsigned long i = 0; i < 4; ++i)
    EXPECT_EQ(PortKind::Trigger, portDef(kTriggerStartNodes[i], kTriggerStartPorts[i]).kind);
  EXPECT_FALSE(classHasFini(25));
  EXPECT_FALSE(classHasFini(20));
  EXPECT_TRUE(classHasFini(0));
}

TEST(CompositionGraph, ModuleDetailsAndIdentifier) {
  EXPECT_STREQ("Top", kezTopLevelCompositionIdentifier);
  EXPECT_STREQ(
      "{\"title\":\"Kez Composition- 7 X Iieb\",\"description\":\"\",\"keywords\":[],\"dependencies\":[\"KezColor\","
      "\"KezInteger\",\"KezReal\",\"kez.data.hold2.KezInteger\",\"kez.event.allowChanges2.KezInteger\","
      "\"kez.event.allowFirst\",\"kez.event.allowFirstValue.KezColor\",\"kez.event.allowFirstValue.KezInteger\","
      "\"kez.event.allowFirstValue.KezReal\",\"kez.event.fireOnDisplayRefresh\",\"kez.event.fireOnReload\","
      "\"kez.event.fireOnStart\",\"kez.event.spinOffEvent2\",\"kez.image.feedback\",\"kez.image.render.window2\","
      "\"kez.in.6.Rows.Columns.Color.NoiseScale.NoiseSpeed.TracerAmount.KezInteger.KezInteger.KezColor.KezReal."
      "KezReal.KezReal\",\"kez.list.make.1.KezSceneObject\",\"kez.math.round\",\"kez.out.0\","
      "\"kez.scene.make.grid.points.KezShader\",\"kez.scene.noise\",\"kez.scene.render.image2\","
      "\"kez.scene.transform\",\"kez.select.latest.2.KezInteger\",\"kez.shader.make.color.unlit\","
      "\"kez.time.changeSpeed\",\"kez.window.get.dimensions3\",\"kez.window.size2\"],\"node\":{}}",
      KezComposition7XIieb__moduleDetails);
  // The dependencies are the node classes and the published types, in byte order.
  std::set<std::string> classes = {"KezColor", "KezInteger", "KezReal"};
  // The set sorts by byte value and drops repeats, so several nodes of one class give one
  // dependency.
  for (const NodeDef &node : kNodes) classes.insert(node.className);
  std::string expected;
  for (const std::string &c : classes) expected += (expected.empty() ? "\"" : ",\"") + c + "\"";
  // The brackets are part of the searched text, so an extra or missing dependency at either end
  // fails as well.
  EXPECT_NE(nullptr, strstr(KezComposition7XIieb__moduleDetails, ("[" + expected + "]").c_str()));
}

TEST(CompositionGraph, ContextBuilder) {
  // The builder answers NULL for these indices, so a caller must check the result before using it.
  EXPECT_EQ(nullptr, KezComposition7XIieb__compositionCreateContextForNode(37));
  EXPECT_EQ(nullptr, KezComposition7XIieb__compositionCreateContextForNode(1000));
}
