/* Writes a small wide-gamut RGB profile (the primaries of Adobe RGB 1998,
   gamma 2.2) for the photo fixtures: cc make_profile.c -llcms2 */
#include <lcms2.h>
#include <stdio.h>

int main(int argc, char** argv) {
  if (argc != 2)
    return 2;
  cmsCIExyY white;
  cmsWhitePointFromTemp(&white, 6504);
  cmsCIExyYTRIPLE primaries = {{0.64, 0.33, 1.0}, {0.21, 0.71, 1.0}, {0.15, 0.06, 1.0}};
  cmsToneCurve* gamma = cmsBuildGamma(NULL, 2.2);
  cmsToneCurve* curves[3] = {gamma, gamma, gamma};
  cmsHPROFILE p = cmsCreateRGBProfile(&white, &primaries, curves);
  cmsMLU* desc = cmsMLUalloc(NULL, 1);
  cmsMLUsetASCII(desc, "en", "US", "Parvex wide RGB test profile");
  cmsWriteTag(p, cmsSigProfileDescriptionTag, desc);
  int ok = cmsSaveProfileToFile(p, argv[1]);
  cmsMLUfree(desc);
  cmsFreeToneCurve(gamma);
  cmsCloseProfile(p);
  return ok ? 0 : 1;
}
