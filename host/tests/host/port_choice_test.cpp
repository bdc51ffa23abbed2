#include <gtest/gtest.h>

#include <array>
#include <optional>
#include <set>

#include "app_server/app_server.h"
#include "core/embedded_build.h"
#include "host/port_choice.h"
#include "support/raw_http.h"
#include "support/tcp.h"
#include "support/temp_dir.h"

namespace nomlark::host {
namespace {

using testing::free_port;
using testing::HeldListener;

TEST(PortChoice, APortHeldOnEitherFamilyIsOccupied) {
  // Another program's listener, on a loopback or an any-address.
  for (const char* address : {"127.0.0.1", "::1", "0.0.0.0", "::"}) {
    SCOPED_TRACE(address);
    HeldListener held(address, 0);
    ASSERT_TRUE(held.bound());
    EXPECT_FALSE(port_is_free(system_port_probe(), Protocol::Tcp, held.port()));
  }
  EXPECT_TRUE(port_is_free(system_port_probe(), Protocol::Tcp, free_port()));
}

TEST(PortChoice, TakesTheFirstFreePreferredPort) {
  HeldListener held("::1", 0);
  const uint16_t free_one = free_port();
  const std::array<uint16_t, 2> preferred{held.port(), free_one};
  auto chosen = choose_port(system_port_probe(), preferred);
  ASSERT_TRUE(chosen);
  EXPECT_EQ(*chosen, free_one);
}

TEST(PortChoice, FallsBackToThePickerWhenEveryPreferredPortIsTaken) {
  HeldListener a("127.0.0.1", 0), b("::1", 0);
  const std::array<uint16_t, 2> preferred{a.port(), b.port()};
  auto chosen = choose_port(system_port_probe(), preferred);
  ASSERT_TRUE(chosen);
  EXPECT_NE(*chosen, a.port());
  EXPECT_NE(*chosen, b.port());
  EXPECT_TRUE(port_is_free(system_port_probe(), Protocol::Tcp, *chosen));
}

// The port of a host that has just ended is free for the next one, though
// the connections its server closed still wait out their time on it.
TEST(PortChoice, APortLeftOnlyByClosedConnectionsIsFree) {
  testing::TempDir blobs;
  const uint16_t port = free_port();
  {
    auto server = start_app_server({blobs.path(), std::make_shared<ServedBuildSlot>(), &embedded_build()}, port);
    ASSERT_TRUE(server) << server.error();
    for (int i = 0; i < 3; ++i) ASSERT_TRUE(testing::http_request(port, "GET", "/"));  // "Connection: close"
    EXPECT_FALSE(port_is_free(system_port_probe(), Protocol::Tcp, port));
  }
  const std::array<uint16_t, 1> preferred{port};
  auto chosen = choose_port(system_port_probe(), preferred);
  ASSERT_TRUE(chosen);
  EXPECT_EQ(*chosen, port);
}

// Sockets as a table: which families the system has and which ports are held.
class TableProbe final : public PortProbe {
 public:
  std::set<Family> families{Family::V4, Family::V6};
  std::set<std::pair<Family, uint16_t>> held;  // TCP and UDP alike
  uint16_t next_assigned = 30000;

  Probe bind(Family family, Protocol, uint16_t port) override {
    if (!families.count(family)) return {Probe::Outcome::NoFamily, 0};
    if (port == 0) port = next_assigned++;
    if (held.count({family, port})) return {Probe::Outcome::Taken, 0};
    return {Probe::Outcome::Bound, port};
  }
};

TEST(PortChoice, WithoutIpv6TheIpv4TestAloneDecides) {
  const std::array<uint16_t, 3> preferred{47630, 47631, 47632};
  const struct {
    const char* name;
    std::set<Family> families;
    std::set<std::pair<Family, uint16_t>> held;
    std::optional<uint16_t> chosen;  // nothing: a picked port from 15000-24999
  } cases[] = {
      {"no IPv6, first port free", {Family::V4}, {}, 47630},
      {"no IPv6, first port held on IPv4", {Family::V4}, {{Family::V4, 47630}}, 47631},
      {"no IPv6, every preferred port held", {Family::V4},
       {{Family::V4, 47630}, {Family::V4, 47631}, {Family::V4, 47632}}, std::nullopt},
      {"both families, first port held on IPv6 only", {Family::V4, Family::V6}, {{Family::V6, 47630}}, 47631},
      {"both families, first port held on IPv4 only", {Family::V4, Family::V6}, {{Family::V4, 47630}}, 47631},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    TableProbe probe;
    probe.families = c.families;
    probe.held = c.held;
    auto chosen = choose_port(probe, preferred);
    ASSERT_TRUE(chosen) << chosen.error();
    if (c.chosen) {
      EXPECT_EQ(*chosen, *c.chosen);
    } else {
      EXPECT_GE(*chosen, 15000);
      EXPECT_LE(*chosen, 24999);
    }
  }
}

TEST(PortChoice, APortHeldOnIpv6StaysOccupiedForEveryProtocol) {
  TableProbe probe;
  probe.held = {{Family::V6, 47630}};
  EXPECT_FALSE(port_is_free(probe, Protocol::Tcp, 47630));
  EXPECT_FALSE(port_is_free(probe, Protocol::Udp, 47630));
  probe.families = {Family::V4};
  EXPECT_TRUE(port_is_free(probe, Protocol::Udp, 47630));
}

TEST(PortChoice, NoPortAnywhereEndsStartUpWithItsMessage) {
  TableProbe probe;
  probe.families = {Family::V6};  // nothing can be bound on IPv4
  const std::array<uint16_t, 1> preferred{47630};
  auto chosen = choose_port(probe, preferred);
  ASSERT_FALSE(chosen);
  EXPECT_EQ(chosen.error(), "no unused port for the app server");
}

TEST(PortChoice, ThePickerFallsBackToPortsTheSystemAssigns) {
  // Without IPv6 every random port is tried on IPv4; all of 15000-24999 held.
  TableProbe probe;
  probe.families = {Family::V4};
  for (uint16_t port = 15000; port <= 24999; ++port) probe.held.insert({Family::V4, port});
  EXPECT_EQ(pick_unused_port(probe), 30000);
}

}  // namespace
}  // namespace nomlark::host
