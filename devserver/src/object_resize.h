#pragma once

#include "http_types.h"

#include <optional>

namespace devserver {

class ObjectStore;

// GET /oss/<key>?x-oss-process=image/resize,m_fill|m_lfit,w_<w>,h_<h>[/quality,q_<q>]: the
// object storage's resized copy of a picture object. m_fill crops to exactly w × h after
// covering it, m_lfit fits inside w × h without enlarging; the copy keeps PNG as PNG and is JPEG
// of that quality otherwise. A query it cannot read, a size outside 1..4096 or an object that is
// no picture is refused 400. Requests without the query are not this route's (nullopt).
std::optional<HttpReply> resizedObjectReply(const ObjectStore& objects, const HttpRequest& request, const QString& key);

}  // namespace devserver
