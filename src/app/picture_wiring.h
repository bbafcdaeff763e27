#pragma once

namespace vontu {

// Installs the shared picture cache as the loader of every avatar (AppAvatar and the saved
// accounts' pictures): an address of the object storage is asked for as its 100-pixel copy.
void wirePictures();

}  // namespace vontu
