#pragma once
// The local discovery inventory: what this installation's sidecar would look for on the local
// network (DNS-SD service types), the candidates it would show and the permissions it grants
// itself. It is fixed data: nothing is advertised, browsed or resolved, no socket is opened and
// nothing leaves the machine. Candidates are never trusted by being found; trust comes only from
// pairing.

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace vandrels::teamwork {

enum class DiscoveryServiceKind : std::uint8_t { CandidateServer, CandidateClient, ServerHealth };
enum class DiscoveryTrustState : std::uint8_t { UntrustedCandidate, PairingRequired, TrustedPaired };
enum class DiscoveryPairingHandoff : std::uint8_t { None, InviteCodeRequired, QrRequired, PinnedServerKeyRequired };

struct DiscoveryProfile {
  std::string local_user_id;
  std::string device_id;
  std::string device_label;
};

struct DiscoveryRecord {
  std::string candidate_id;
  DiscoveryServiceKind service_kind = DiscoveryServiceKind::CandidateServer;
  std::string service_type;
  std::string instance_name;
  std::string host_label;
  std::uint16_t port = 0;
  DiscoveryTrustState trust_state = DiscoveryTrustState::UntrustedCandidate;
  DiscoveryPairingHandoff pairing_handoff = DiscoveryPairingHandoff::None;
  std::vector<std::string> safe_capability_labels;
  std::string health_label;
  std::optional<std::string> key_fingerprint_hint;
};

struct DiscoveryInventory {
  DiscoveryProfile profile;
  std::vector<std::string> service_types;
  std::vector<DiscoveryRecord> records;
  bool raw_port_scan_permitted = false;
  bool arbitrary_subnet_scan_permitted = false;
  bool pre_trust_sensitive_metadata_permitted = false;
  bool no_egress_by_default = true;
  std::string pairing_copy;
};

// The same inventory on every call.
DiscoveryInventory local_discovery_inventory();

}  // namespace vandrels::teamwork
