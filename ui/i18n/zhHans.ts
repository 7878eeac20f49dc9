import type { MessageCatalog } from './en'
import { en } from './en'

export const zhHans: MessageCatalog = { ...en }
