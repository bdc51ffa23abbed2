import { type FormEvent, useState } from "react";
import { tuning } from "../../core/tuning";
import type { CatCoat } from "../../features/desktop/widgets";
import { CatPicture } from "../components/CatPicture";
import { CoatPicker } from "./Cat";

export function Welcome({
  name: initialName,
  coat,
  onCoat,
  onDone,
}: {
  name: string;
  coat: CatCoat;
  onCoat: (coat: CatCoat) => void;
  onDone: (name: string) => void;
}) {
  const [name, setName] = useState(initialName);
  const submit = (event: FormEvent) => {
    event.preventDefault();
    onDone(name.trim() || initialName);
  };
  return (
    <main className="welcome">
      <form className="card welcome-card" onSubmit={submit}>
        <CatPicture coat={coat} picture="loaf" size={180} alt="Your cat, peeking out of a box" />
        <h1>Meet your cat</h1>
        <p className="muted">A small companion for your habits and focus. Give them a name and a coat.</p>
        <label className="field">
          <span>Name</span>
          <input value={name} maxLength={tuning.cat.nameMaxLength} onChange={(event) => setName(event.target.value)} aria-label="Cat name" data-testid="welcome-name" />
        </label>
        <CoatPicker coat={coat} onChange={onCoat} />
        <button type="submit" className="button primary wide" data-testid="welcome-start">
          Let's begin
        </button>
      </form>
    </main>
  );
}
