/*
 * Assembles the fixed discovery inventory anew on every call: a profile for this installation, the
 * three DNS-SD service types it would browse, one candidate record per type, and the scan and
 * egress permissions. The records reuse the shared service-type and host constants. The server and
 * health records therefore point at the same host and port, while the client record has its own
 * host and port 0. No record starts trusted: the server is marked as needing pairing and the other
 * two as untrusted candidates.
 */
#include "vandrels/teamwork/discovery.hpp"

namespace vandrels::teamwork {

namespace {

// Each constant appears both in service_types and in a record's service_type, so every record's
// type matches one browsed type, and changing a constant changes both places.
constexpr const char* kTeamServiceType = "_vandrels-team._tcp";
constexpr const char* kClientServiceType = "_vandrels-client._tcp";
constexpr const char* kHealthServiceType = "_vandrels-health._tcp";
// The team server and its health record are one host; the client candidate another.
constexpr const char* kServerHostLabel = "qz-team-a7f4.local";
constexpr const char* kClientHostLabel = "qz-client-c19a.local";
// The server and health records share this port; the client candidate carries port 0 instead.
constexpr std::uint16_t kTeamServerPort = 41047;

}  // namespace

DiscoveryInventory local_discovery_inventory() {
  DiscoveryInventory inventory;
  inventory.profile = DiscoveryProfile{"local:default", "device:this-install", "This install"};
  inventory.service_types = {kTeamServiceType, kClientServiceType, kHealthServiceType};
  // The positional initializers follow DiscoveryRecord's field order: id, kind, type, instance,
  // host, port, trust, handoff, labels, health and fingerprint hint. Reordering the struct's
  // fields changes what these values mean.
  inventory.records = {
      DiscoveryRecord{"candidate-server-01",
                      DiscoveryServiceKind::CandidateServer,
                      kTeamServiceType,
                      "qz-team-a7f4",
                      kServerHostLabel,
                      kTeamServerPort,
                      DiscoveryTrustState::PairingRequired,
                      DiscoveryPairingHandoff::PinnedServerKeyRequired,
                      {"team-server candidate", "pairing required", "health hint only"},
                      "reachable hint",
                      "sha256:7J4M..."},
      DiscoveryRecord{"candidate-client-01",
                      DiscoveryServiceKind::CandidateClient,
                      kClientServiceType,
                      "qz-client-c19a",
                      kClientHostLabel,
                      0,
                      DiscoveryTrustState::UntrustedCandidate,
                      DiscoveryPairingHandoff::InviteCodeRequired,
                      {"client candidate", "cannot self-provision", "invite required"},
                      "advertising",
                      std::nullopt},
      DiscoveryRecord{"candidate-health-01",
                      DiscoveryServiceKind::ServerHealth,
                      kHealthServiceType,
                      "qz-health-8d20",
                      kServerHostLabel,
                      kTeamServerPort,
                      DiscoveryTrustState::UntrustedCandidate,
                      DiscoveryPairingHandoff::QrRequired,
                      {"safe health metadata", "safe status metadata"},
                      "ready for pairing",
                      std::nullopt},
  };
  // These are set explicitly even though they equal the struct defaults, so the inventory reports
  // these values whatever the defaults become.
  inventory.raw_port_scan_permitted = false;
  inventory.arbitrary_subnet_scan_permitted = false;
  inventory.pre_trust_sensitive_metadata_permitted = false;
  inventory.no_egress_by_default = true;
  inventory.pairing_copy = "Discovery only proposes candidates; ID-12 invite/QR/code pairing pins server trust.";
  return inventory;
}

}  // namespace vandrels::teamwork
