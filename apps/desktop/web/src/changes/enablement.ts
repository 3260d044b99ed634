// Which packet decisions the changes view offers. The backend checks every decision again; this
// only greys out what it would refuse anyway.

import type { ReviewPacketChangeGroupDto, ReviewPacketSummaryDto } from "../bindings";

type Packet = Pick<ReviewPacketSummaryDto, "status" | "applyBlockedReason" | "applyBlockedCode" | "appliedGroupIds" | "groupedChanges" | "packetId">;

const APPLICABLE = new Set(["ready_for_review", "approved", "partially_applied"]);
const NOT_READY = "Packet is not ready for review.";

export function remainingGroups(packet: Packet): ReviewPacketChangeGroupDto[] {
  const applied = new Set(packet.appliedGroupIds);
  return packet.groupedChanges.filter((group) => !applied.has(group.groupId));
}

// The ticked ids that still name a remaining group, in the order they were ticked.
export function tickedGroups(packet: Packet, selection: Readonly<Record<string, readonly string[]>>): string[] {
  const remaining = new Set(remainingGroups(packet).map((g) => g.groupId));
  const ticked = Object.hasOwn(selection, packet.packetId) ? selection[packet.packetId] : [];
  return ticked.filter((id) => remaining.has(id));
}

export function toggleGroup(
  selection: Readonly<Record<string, readonly string[]>>,
  packetId: string,
  groupId: string,
  on: boolean,
): Record<string, string[]> {
  const current = Object.hasOwn(selection, packetId) ? [...selection[packetId]] : [];
  const next = on ? (current.includes(groupId) ? current : [...current, groupId]) : current.filter((id) => id !== groupId);
  const map: Record<string, string[]> = {};
  for (const [key, ids] of Object.entries(selection)) map[key] = [...ids];
  map[packetId] = next;
  return map;
}

export type Enablement = {
  apply: boolean;
  applyTitle: string | undefined;
  groups: boolean;
  applySelected: boolean;
  applySelectedTitle: string | undefined;
  discard: boolean;
};

export function enablement(packet: Packet, tickedCount: number, busy: boolean): Enablement {
  const applicable = APPLICABLE.has(packet.status);
  const reason = packet.applyBlockedReason || null;
  // ambiguous groups only stop applying the whole packet
  const selectiveReason = packet.applyBlockedCode === "ambiguous_change_groups" ? null : reason;
  const groups = !busy && applicable && !selectiveReason;
  let applySelectedTitle: string | undefined;
  if (selectiveReason) applySelectedTitle = selectiveReason;
  else if (applicable) applySelectedTitle = tickedCount === 0 ? "Select at least one change group." : undefined;
  else applySelectedTitle = NOT_READY;
  return {
    apply: !busy && applicable && !reason,
    applyTitle: !applicable || reason ? (reason ?? NOT_READY) : undefined,
    groups,
    applySelected: groups && tickedCount > 0,
    applySelectedTitle,
    discard: !busy,
  };
}
