// Login proofs that need no session key, and the comparison every proof
// check uses. A proof is compared in constant time so that a client cannot
// learn a correct digest byte by byte from answer timings.
#pragma once

#include <cstdint>

// True when the 16 bytes of a and b are equal; the time taken does not
// depend on where they differ.
bool ProofEquals(const uint8_t a[16], const uint8_t b[16]);

// True when MD5 of (name, then the password text) equals proof. Web
// administrators and websocket users prove their password this way (their
// sessions have no key).
bool CheckNamePwdDigest(const char* name, const char* password, const uint8_t proof[16]);
