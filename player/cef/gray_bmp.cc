#include "player/cef/gray_bmp.h"

#include <cstdlib>

void destroyGrayBmp(GrayBmp* bmp) {
  if (!bmp)
    return;
  free(bmp->data);
  free(bmp);
}
