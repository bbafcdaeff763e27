#!/usr/bin/env bash
# Builds the frame-decoding fuzzer with clang's libFuzzer (and ASan/UBSan) in build/fuzz and runs
# it for the given number of seconds (default 300). Not part of CI.
#
#   scripts/fuzz.sh [SECONDS] [more libFuzzer options ...]
#
# Crashes land in build/fuzz/artifacts/; the corpus grows in build/fuzz/corpus/ across runs.
set -euo pipefail
cd "$(dirname "$0")/.."

seconds=${1:-300}
[ $# -gt 0 ] && shift
if ! command -v clang++ >/dev/null 2>&1; then
  echo "fuzz.sh: clang++ is needed for libFuzzer (apt-get install clang)" >&2
  exit 1
fi
./scripts/install-deps.sh

cmake -S . -B build/fuzz -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo \
  -DCMAKE_C_COMPILER=clang -DCMAKE_CXX_COMPILER=clang++ \
  -DVONTU_FUZZ=ON -DVONTU_SANITIZE=ON -DVONTU_BUILD_BENCH=OFF >/dev/null
cmake --build build/fuzz --target fuzz_frame_decode -j "${FUZZ_BUILD_JOBS:-3}"

corpus=build/fuzz/corpus/frame_decode
artifacts=build/fuzz/artifacts/
mkdir -p "$corpus" "$artifacts"
# Seeds: JSON texts (first byte even) and envelopes (first byte odd) of the kinds the link reads.
seed_text() { printf '0%s' "$2" >"$corpus/seed-$1"; }
seed_text new_message '{"type":"new_message","data":{"id":"m1","conversationId":"c1","seqId":48213,"content":"hi \u00e9 👍","mentions":["10002"],"replyTo":null,"createdAt":1765800000123}}'
seed_text batch '{"type":"batch","messages":[{"type":"typing_status","data":{"userId":"a"}},{"type":"batch","messages":[{"type":"pong"}]},5]}'
seed_text auth '{"type":"auth_success","negotiatedProtocol":"protobuf","nodeId":"n1","serverTime":1.7e12,"token":"secret"}'
seed_text numbers '[0,-0,1.5e-3,.5,9223372036854775808,-9223372036854775809,"\ud83d\ude00\x"]'
proto=src/messaging/proto/link.proto
seed_envelope() {
  { printf '1'; protoc -Isrc/messaging/proto --encode=pelvaro.WsEnvelope "$proto" <<<"$2"; } >"$corpus/seed-$1"
}
seed_envelope json 'type: "new_message" jsonFallback: "{\"type\":\"x\",\"data\":{\"seqId\":7}}"'
seed_envelope typed 'type: "new_message" newMessage { id: "m1" seqId: 9007199254740993 mentions: "a" replyTo { messageId: "m0" } }'
seed_envelope map 'groupReadUpdate { conversationId: "g1" readMap { key: "10001" value: 5 } }'
seed_envelope enum 'callEvent { incomingCall { callType: CALL_TYPE_VIDEO roomId: 3 } }'
seed_envelope empty 'friendDeleteSuccessResponse { }'

echo "fuzz.sh: running fuzz_frame_decode for ${seconds} s"
exec build/fuzz/bin/fuzz_frame_decode "$corpus" -max_total_time="$seconds" -max_len=65536 \
  -artifact_prefix="$artifacts" -print_final_stats=1 "$@"
