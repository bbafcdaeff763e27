#pragma once

namespace devserver {

struct ServerContext;

// POST /api/upload/direct/presign: an address on the object storage (/oss/) where the signed-in
// user may put one file of a category, and the address it will be read from.
void registerUploadRoutes(ServerContext& ctx);

}  // namespace devserver
