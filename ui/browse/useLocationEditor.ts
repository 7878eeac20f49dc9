// The location bar's editor: the typed path, opened on the current location and closed once the
// pane stands at the typed place (a failed move keeps it open with the text). Used by stackView.
import { ref, type Ref } from 'vue'

export function useLocationEditor(currLocation: Ref<string>, to: (path: string) => Promise<void>) {
  const locInputValue = ref('')
  const isLocationEditing = ref(false)
  function onEditBtnClick() {
    locInputValue.value = currLocation.value
    isLocationEditing.value = true
  }
  async function onLocEditEnter() {
    try {
      await to(locInputValue.value)
      isLocationEditing.value = false
    } catch {
      // The editor stays open with the typed text.
    }
  }

  return { locInputValue, isLocationEditing, onEditBtnClick, onLocEditEnter }
}
