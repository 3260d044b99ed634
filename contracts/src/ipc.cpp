/*
 * Builds a local auth-session response whose only filled part is a local active principal made
 * from the given user id, session reference and label.
 */
#include "vandrels/contracts/ipc.hpp"

namespace vandrels::contracts {

AuthSessionBoundaryResp AuthSessionBoundaryResp::free_local(std::string local_user_id, std::string active_session_ref,
                                                            std::string display_label) {
  AuthSessionBoundaryResp r;
  r.local_active_principal = LocalActivePrincipal{std::move(local_user_id), std::move(active_session_ref), std::move(display_label)};
  return r;
}

}  // namespace vandrels::contracts
