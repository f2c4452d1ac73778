// What the rest of kestrum uses of the link-menu receive conversation.
// Internal to kestrum; tests use kestrum.h.
#pragma once

namespace kestrum {

// True until the first byte of the first packet has arrived.
inline bool nothing_arrived = true;

// Takes the calculator of the run from the machine byte of the first
// packet, in Buf: 0x83 a TI-83, 0x73 a TI-83 Plus or TI-84 Plus. Any other
// byte ends the run with status 3, nothing answered and nothing more read.
void IdentifyCalculator();
// Sends the ACK of an ordinary variable's DATA, a backup part or the EOT.
void SendAck();
// Run by every early ending: closes and reports the partial file, frees Data.
void Cleanup(int status);

}  // namespace kestrum
