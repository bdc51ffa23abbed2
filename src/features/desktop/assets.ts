import bodyFont from "@fontsource/nunito/files/nunito-latin-700-normal.woff2?url";
import type { CatCoat, CatPicture } from "./widgets";

// Absolute URLs on the app server's origin: the widget windows load them from
// a page of their own, so a path relative to the main window would not do.
export function catPictureUrl(picture: CatPicture, coat: CatCoat, origin = window.location.origin): string {
  return new URL(`/cats/${coat}/${picture}.svg`, origin).href;
}

export function bodyFontUrl(origin = window.location.origin): string {
  return new URL(bodyFont, origin).href;
}
