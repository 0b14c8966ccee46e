// Discovery with the real broadcast address, inside a network namespace this test makes for
// itself: the request never reaches the machine's own networks.
#include <gtest/gtest.h>
#include <sched.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>

#include "gateway_config/discovery.h"
#include "gateway_sim.h"

namespace tarv {
namespace {

constexpr int kNoNamespace = 77;

int DiscoverInsideOwnNetwork() {
  if (::unshare(CLONE_NEWNET) != 0) return kNoNamespace;
  // A loopback and one veth pair with a default route, so 255.255.255.255 has a way out.
  if (std::system("ip link set lo up && ip link add v0 type veth peer name v1 && "
                  "ip addr add 10.77.0.1/24 dev v0 && ip link set v0 up && ip link set v1 up && "
                  "ip route add default dev v0") != 0) {
    return kNoNamespace;
  }
  sim::SimOptions options;
  options.bind = "10.77.0.1";
  options.discoveryBind = "0.0.0.0";
  options.discoveryPort = options.configPort = options.dataPort = 0;
  options.reply.serialNumber = 4242;
  options.reply.ipv4 = {10, 77, 0, 1};
  sim::GatewaySim sim(options);
  std::string error;
  if (!sim.Start(error)) return 2;
  DiscoverySearch search("255.255.255.255", sim.DiscoveryPort());
  while (!search.RunDiscoveryPass().finished) {}
  const bool found = search.Devices().size() == 1 && search.Devices()[0].serialNumber == "4242" &&
                     search.Devices()[0].ipAddress == "10.77.0.1";
  sim.Stop();
  return found ? 0 : 1;
}

TEST(DiscoveryNamespace, BroadcastFindsTheGateway) {
  if (::geteuid() != 0) GTEST_SKIP() << "a network namespace of its own needs root";
  const pid_t child = ::fork();
  ASSERT_GE(child, 0);
  if (child == 0) ::_exit(DiscoverInsideOwnNetwork());
  int status = 0;
  ASSERT_EQ(::waitpid(child, &status, 0), child);
  ASSERT_TRUE(WIFEXITED(status));
  if (WEXITSTATUS(status) == kNoNamespace) GTEST_SKIP() << "no network namespaces here";
  EXPECT_EQ(WEXITSTATUS(status), 0);
}

}  // namespace
}  // namespace tarv
