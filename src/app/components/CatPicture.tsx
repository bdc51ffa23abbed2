import type { CatCoat, CatPicture as Picture } from "../../features/desktop/widgets";

export function CatPicture({ coat, picture, size, alt }: { coat: CatCoat; picture: Picture; size: number; alt: string }) {
  return <img className="cat-picture" src={`/cats/${coat}/${picture}.svg`} width={size} height={size} alt={alt} draggable={false} />;
}
