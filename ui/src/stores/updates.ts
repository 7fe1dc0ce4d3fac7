import { defineStore } from 'pinia'
import { ref } from 'vue'
import { getVersion, invoke } from '../channel'
import { isObject } from '../fields'

export interface UpdateInfo {
  version: string
  notes: string | null
}

export function isUpdateInfo(value: unknown): value is UpdateInfo {
  return (
    isObject(value) &&
    typeof value.version === 'string' &&
    (typeof value.notes === 'string' || value.notes === null)
  )
}

export const useUpdatesStore = defineStore('updates', () => {
  const current = ref('')
  const available = ref<UpdateInfo | null>(null)
  const checked = ref(false)
  const checking = ref(false)
  const installing = ref(false)

  async function loadVersion(): Promise<void> {
    current.value = await getVersion()
  }

  function found(update: UpdateInfo | null): void {
    available.value = update
    checked.value = true
  }

  async function check(): Promise<void> {
    checking.value = true
    try {
      found(await invoke<UpdateInfo | null>('check_for_update_command'))
    } finally {
      checking.value = false
    }
  }

  async function install(): Promise<void> {
    installing.value = true
    try {
      await invoke('install_update_command')
    } finally {
      installing.value = false
    }
  }

  return { current, available, checked, checking, installing, loadVersion, found, check, install }
})
