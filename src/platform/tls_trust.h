#pragma once

#include <QString>

namespace vontu {

// The trust of every TLS connection of the program (HTTP API, link, uploads, crash reports):
// peers are verified, against the system's certificate authorities and, only when the
// environment variable VONTU_EXTRA_CA_FILE names a PEM file, also against the authorities in it
// (a private deployment, the test server). Nothing else widens it: there is no switch that turns
// verification off.
//
// Applies it to the default TLS configuration that every client made afterwards starts from, and
// returns one line for the log that says what was added (empty when nothing was asked for).
QString applyTlsTrust();

// applyTlsTrust once per process, before the first connection; the line only the first time.
QString ensureTlsTrust();

}  // namespace vontu
