// A second process that receives an image by its interprocess JSON text (argument 1), at the
// JSON's size or at a requested one (arguments 2 and 3), and prints the received image: its
// size, scale factor and BGRA bytes, bottom row first. Exits 0 with an image, 2 without one.
#include <cstdio>
#include <cstdlib>

#include "KezGlTestSupport.h"
#include "KezImageInterprocess.h"
#include "KezImageRenderer.h"

int main(int argc, char **argv) {
  if (argc < 2) return 64;
  KezGlTest_useSurfaceless();
  // Keep the renderer linked in: the image module reaches it only weakly.
  if (KezImageRenderer_make() != nullptr) return 65;
  struct json_object *js = json_tokener_parse(argv[1]);
  unsigned long w = argc > 2 ? strtoul(argv[2], nullptr, 10) : 0, h = argc > 3 ? strtoul(argv[3], nullptr, 10) : 0;
  KezImage image = KezImage_makeFromInterprocessJsonWithDimensions(js, w, h);
  json_object_put(js);
  if (!image) {
    printf("no image\n");
    return 2;
  }
  KezImage_retain(image);
  printf("%lux%lu@%g", image->pixelsWide, image->pixelsHigh, (double)image->scaleFactor);
  for (uint8_t byte : KezGlTest_readTextureInBlock(image->glTextureTarget, image->glTextureName, (int)image->pixelsWide,
                                                   (int)image->pixelsHigh))
    printf(" %u", byte);
  printf("\n");
  KezImage_release(image);
  return 0;
}
