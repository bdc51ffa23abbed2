import type { Language } from "./languages";
import type { Messages } from "./messages";
import { da } from "./messages/da";
import { de } from "./messages/de";
import { en } from "./messages/en";
import { es } from "./messages/es";
import { fi } from "./messages/fi";
import { fr } from "./messages/fr";
import { it } from "./messages/it";
import { ja } from "./messages/ja";
import { ko } from "./messages/ko";
import { nb } from "./messages/nb";
import { nl } from "./messages/nl";
import { pl } from "./messages/pl";
import { ptBR } from "./messages/pt-BR";
import { sv } from "./messages/sv";
import { th } from "./messages/th";
import { tr } from "./messages/tr";
import { vi } from "./messages/vi";
import { zhHant } from "./messages/zh-Hant";

export const CATALOGUES: Readonly<Record<Language, Messages>> = {
  en,
  tr,
  de,
  ja,
  ko,
  "zh-Hant": zhHant,
  fr,
  es,
  "pt-BR": ptBR,
  it,
  pl,
  nl,
  sv,
  nb,
  da,
  fi,
  vi,
  th,
};
