import { type FormEvent, useState } from "react";
import { tuning } from "../../core/tuning";
import type { CatCoat } from "../../features/desktop/widgets";
import { CatPicture } from "../components/CatPicture";
import { useI18n } from "../i18n";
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
  const { t } = useI18n();
  const [name, setName] = useState(initialName);
  const submit = (event: FormEvent) => {
    event.preventDefault();
    onDone(name.trim() || initialName);
  };
  return (
    <main className="welcome">
      <form className="card welcome-card" onSubmit={submit}>
        <CatPicture coat={coat} picture="loaf" size={180} alt={t.welcome.picture} />
        <h1>{t.welcome.title}</h1>
        <p className="muted">{t.welcome.intro}</p>
        <label className="field">
          <span>{t.welcome.name}</span>
          <input value={name} maxLength={tuning.cat.nameMaxLength} onChange={(event) => setName(event.target.value)} aria-label={t.welcome.catName} data-testid="welcome-name" />
        </label>
        <CoatPicker coat={coat} onChange={onCoat} />
        <button type="submit" className="button primary wide" data-testid="welcome-start">
          {t.welcome.start}
        </button>
      </form>
    </main>
  );
}
