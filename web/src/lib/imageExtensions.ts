/** The extensions the page treats as images (file dialog, drop filter, benchmark folder). */
export const IMAGE_EXTENSIONS: readonly string[] = ["jpg", "jpeg", "png", "webp", "gif", "bmp", "tiff"];
