import { en } from './en'

export const de: Partial<Record<keyof typeof en, string>> = {}
