import { useState } from "react";
import type { AppState } from "../../core/appState";
import { type CatMood } from "../../core/cat";
import { catMood, petCat, renameCat } from "../../core/catOps";
import { tuning } from "../../core/tuning";
import { CAT_COATS, type CatCoat, type CatPicture as Picture } from "../../features/desktop/widgets";
import type { Texts } from "../../i18n";
import { CatPicture } from "../components/CatPicture";
import { useI18n } from "../i18n";
import type { Operation } from "../store";

type CatTexts = Texts["cat"];
const MOODS: Record<CatMood, { title: (t: CatTexts) => string; line: (t: CatTexts) => string; picture: Picture }> = {
  sleepy: { title: (t) => t.sleepy, line: (t) => t.sleepyLine, picture: "sleep" },
  curious: { title: (t) => t.curious, line: (t) => t.curiousLine, picture: "sit" },
  playful: { title: (t) => t.playful, line: (t) => t.playfulLine, picture: "sit" },
  lonely: { title: (t) => t.lonely, line: (t) => t.lonelyLine, picture: "loaf" },
  content: { title: (t) => t.content, line: (t) => t.contentLine, picture: "loaf" },
};

export function CoatPicker({ coat, onChange }: { coat: CatCoat; onChange: (coat: CatCoat) => void }) {
  const { t } = useI18n();
  return (
    <div className="coat-picker" role="radiogroup" aria-label={t.cat.coat}>
      {CAT_COATS.map((option) => (
        <button
          key={option}
          type="button"
          role="radio"
          aria-checked={option === coat}
          aria-label={t.cat[option]}
          className={`coat${option === coat ? " chosen" : ""}`}
          onClick={() => onChange(option)}
        >
          <CatPicture coat={option} picture="sit" size={44} alt="" />
        </button>
      ))}
    </div>
  );
}

function Meter({ label, value }: { label: string; value: number }) {
  return (
    <div className="meter">
      <span>{label}</span>
      <div className="progress" role="meter" aria-label={label} aria-valuemin={0} aria-valuemax={100} aria-valuenow={Math.round(value)}>
        <div className="progress-fill" style={{ width: `${value}%` }} />
      </div>
    </div>
  );
}

export function Cat({
  state,
  now,
  coat,
  apply,
  onCoat,
}: {
  state: AppState;
  now: number;
  coat: CatCoat;
  apply: (operation: Operation) => void;
  onCoat: (coat: CatCoat) => void;
}) {
  const { t, language } = useI18n();
  const mood = MOODS[catMood(state, now)];
  const moodTitle = mood.title(t.cat);
  const [name, setName] = useState(state.cat.name);
  const [purr, setPurr] = useState(0);

  return (
    <section className="screen" aria-labelledby="cat-title">
      <header className="screen-header">
        <p className="eyebrow">{moodTitle}</p>
        <h1 id="cat-title" data-testid="cat-name">
          {state.cat.name}
        </h1>
      </header>
      <div className="card cat-stage">
        <CatPicture coat={coat} picture={mood.picture} size={200} alt={t.cat.picture({ name: state.cat.name, mood: moodTitle.toLocaleLowerCase(language) })} />
        <p className="mood-line" data-testid="cat-mood">
          {mood.line(t.cat)}
        </p>
        <button
          type="button"
          className="button primary"
          data-testid="cat-pet"
          onClick={() => {
            apply((s) => petCat(s));
            setPurr((n) => n + 1);
          }}
        >
          {t.cat.pet({ name: state.cat.name })}
        </button>
        {purr > 0 ? (
          <span key={purr} className="purr" aria-hidden="true">
            {t.cat.purr}
          </span>
        ) : null}
      </div>
      <div className="card">
        <Meter label={t.cat.energy} value={state.cat.energy} />
        <Meter label={t.cat.affection} value={state.cat.affection} />
      </div>
      <form
        className="card"
        onSubmit={(event) => {
          event.preventDefault();
          apply((s) => renameCat(s, name));
        }}
      >
        <label className="field">
          <span>{t.cat.name}</span>
          <div className="add-row">
            <input value={name} maxLength={tuning.cat.nameMaxLength} onChange={(event) => setName(event.target.value)} aria-label={t.cat.catName} />
            <button type="submit" className="button secondary" disabled={name.trim() === "" || name.trim() === state.cat.name}>
              {t.cat.rename}
            </button>
          </div>
        </label>
        <div className="field">
          <span>{t.cat.coat}</span>
          <CoatPicker coat={coat} onChange={onCoat} />
        </div>
      </form>
    </section>
  );
}
