// The start page's header links. The project's pages are its repository: the links point at
// it, its change history and the sections of its README. kRepository is the one place to
// change when the repository moves.
const kRepository = 'https://github.com/tolvane/tolvane'

export interface ProjectLink {
  href: string
  /** Message key of the shown text; without one the text is fixed. */
  labelKey?: string
  text?: string
}

export const kProjectLinks: ProjectLink[] = [
  { href: kRepository, text: 'Github' },
  { href: `${kRepository}#where-settings-and-data-live`, labelKey: 'privacyAndSecurity' },
  { href: `${kRepository}/commits/main`, labelKey: 'changlog' },
  { href: `${kRepository}#the-two-commands`, labelKey: 'faq' },
]
