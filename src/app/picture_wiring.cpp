/*
 * Routes avatar loading through the desktop picture cache; the loader's integer argument is unused
 * and never alters the address.
 */
#include "app/picture_wiring.h"

#include "media/oss_image_url.h"
#include "media/picture_cache.h"
#include "shell/app_avatar.h"

namespace vontu {

void wirePictures() {
    AppAvatar::setImageLoader([](QString address, int) {
        return PictureCache::desktopImageCacheManager().image(ossResizedImageUrl(address));
    });
}

}  // namespace vontu
