import { en } from "./en";
export const ptBR = en;
