#pragma once

namespace devserver {

struct HttpReply;
struct HttpRequest;
struct ServerContext;

// Each signed-in user's favourite stickers:
// GET /api/v1/stickers?page&limit: {"items": [{"id", "originalUrl", "sortOrder", "createdAt"}],
//   "hasMore"}, the user's rows by sortOrder, then createdAt, both descending (limit 1 to 100,
//   50 when absent);
// POST /api/v1/stickers {"url"} (http or https only): the new sticker object, first in the list;
// DELETE /api/v1/stickers/:id: only the user's own (else 404 with a message).
void registerStickerRoutes(ServerContext& ctx);
// /__test/stickers/seed (test control): {"userId", "count"} gives the user that many favourites
// whose pictures are the server's placeholder pictures.
HttpReply stickerTestControl(ServerContext& ctx, HttpRequest& request);

}  // namespace devserver
