// The History view's selection mode: whether it is on, and which captures are chosen.
import { ref } from 'vue'

export function useSelection() {
  const selecting = ref(false)
  const selectedIds = ref(new Set<string>())

  function start(): void {
    selecting.value = true
    selectedIds.value.clear()
  }

  function stop(): void {
    selecting.value = false
    selectedIds.value.clear()
  }

  function toggle(id: string): void {
    if (selectedIds.value.has(id)) selectedIds.value.delete(id)
    else selectedIds.value.add(id)
  }

  function selectAll(ids: Iterable<string>): void {
    for (const id of ids) selectedIds.value.add(id)
  }

  return { selecting, selectedIds, start, stop, toggle, selectAll }
}
