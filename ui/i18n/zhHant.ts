import type { MessageCatalog } from './en'
import { en } from './en'

export const zhHant: MessageCatalog = { ...en }
