#pragma once

namespace devserver {

struct HttpReply;
struct HttpRequest;
struct ServerContext;

// A fixed stand-in for the speech recogniser: POST /api/asr/transcribe {"url"} for signed-in users.
// The url must name an object of this server's storage ("<base>/oss/<key>"), else "success" is
// false with a message. The answer is {"success": true, "data": {"text"}} with a fixed text unless
// /__test/asr scripted another for that address.
void registerAsrRoutes(ServerContext& ctx);
// /__test/asr (test control): {"url", "text"?, "success"?, "message"?, "status"?, "delayMs"?,
// "hang"?}. A script is kept per address across restarts; "delayMs" and "hang" apply to the next
// request of the endpoint.
HttpReply asrTestControl(ServerContext& ctx, HttpRequest& request);

inline constexpr const char* kDefaultTranscript = "你好，这是一条语音消息";

}  // namespace devserver
