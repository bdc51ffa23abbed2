import { useState } from "react";
import type { AppState } from "../../core/appState";
import { type CatMood } from "../../core/cat";
import { catMood, petCat, renameCat } from "../../core/catOps";
import { tuning } from "../../core/tuning";
import { CAT_COATS, type CatCoat, type CatPicture as Picture } from "../../features/desktop/widgets";
import { CatPicture } from "../components/CatPicture";
import type { Operation } from "../store";

const MOODS: Record<CatMood, { title: string; line: string; picture: Picture }> = {
  sleepy: { title: "Sleepy", line: "Curled up and recharging.", picture: "sleep" },
  curious: { title: "Curious", line: "Something in the room changed. Sniff, sniff.", picture: "sit" },
  playful: { title: "Playful", line: "Full of beans and happy to see you.", picture: "sit" },
  lonely: { title: "Lonely", line: "Missed you. A little attention goes a long way.", picture: "loaf" },
  content: { title: "Content", line: "All is well in the box.", picture: "loaf" },
};

export const COAT_NAMES: Record<CatCoat, string> = {
  classical: "Classic tabby",
  gray: "Gray",
  black: "Black",
  orange: "Orange",
  cream: "Cream",
  smoke: "Smoke",
  chocolate: "Chocolate",
};

export function CoatPicker({ coat, onChange }: { coat: CatCoat; onChange: (coat: CatCoat) => void }) {
  return (
    <div className="coat-picker" role="radiogroup" aria-label="Coat">
      {CAT_COATS.map((option) => (
        <button
          key={option}
          type="button"
          role="radio"
          aria-checked={option === coat}
          aria-label={COAT_NAMES[option]}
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
  const mood = MOODS[catMood(state, now)];
  const [name, setName] = useState(state.cat.name);
  const [purr, setPurr] = useState(0);

  return (
    <section className="screen" aria-labelledby="cat-title">
      <header className="screen-header">
        <p className="eyebrow">{mood.title}</p>
        <h1 id="cat-title" data-testid="cat-name">
          {state.cat.name}
        </h1>
      </header>
      <div className="card cat-stage">
        <CatPicture coat={coat} picture={mood.picture} size={200} alt={`${state.cat.name}, ${mood.title.toLowerCase()}`} />
        <p className="mood-line" data-testid="cat-mood">
          {mood.line}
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
          Pet {state.cat.name}
        </button>
        {purr > 0 ? (
          <span key={purr} className="purr" aria-hidden="true">
            purr
          </span>
        ) : null}
      </div>
      <div className="card">
        <Meter label="Energy" value={state.cat.energy} />
        <Meter label="Affection" value={state.cat.affection} />
      </div>
      <form
        className="card"
        onSubmit={(event) => {
          event.preventDefault();
          apply((s) => renameCat(s, name));
        }}
      >
        <label className="field">
          <span>Name</span>
          <div className="add-row">
            <input value={name} maxLength={tuning.cat.nameMaxLength} onChange={(event) => setName(event.target.value)} aria-label="Cat name" />
            <button type="submit" className="button secondary" disabled={name.trim() === "" || name.trim() === state.cat.name}>
              Rename
            </button>
          </div>
        </label>
        <div className="field">
          <span>Coat</span>
          <CoatPicker coat={coat} onChange={onCoat} />
        </div>
      </form>
    </section>
  );
}
